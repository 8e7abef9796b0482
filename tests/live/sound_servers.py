"""A private PulseAudio server with named null sinks for live tests, in a fresh folder, started and
ended by process id (JACK's is tests/support/jack_server.py); and the readers the tests need (a
float WAV capture, a raw s16 recording, note onsets on a step grid)."""
import os
import shutil
import struct
import subprocess
import tempfile
import time
from array import array


def wait_for(what, check, deadline_s=20.0, every_s=0.05):
    """Polls `check` until it returns something true; the deadline only ends a hung run."""
    end = time.monotonic() + deadline_s
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(every_s)


class PulseServer:
    """pulseaudio -n with one null sink per (name, description); the first is the default."""

    def __init__(self, sinks, folder=None):
        self.sinks = sinks
        self.dir = folder or tempfile.mkdtemp(prefix="kelvane-pulse.")
        self.socket = os.path.join(self.dir, "native")
        self.process = None
        self.env = dict(os.environ, PULSE_SERVER="unix:" + self.socket)
        self.env.pop("PULSE_SINK", None)

    def start(self):
        for sub in ("runtime", "state"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        env = dict(os.environ, PULSE_RUNTIME_PATH=os.path.join(self.dir, "runtime"),
                   PULSE_STATE_PATH=os.path.join(self.dir, "state"), HOME=self.dir)
        args = ["pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                "--use-pid-file=false", "--log-level=info", "--log-target=file:" + os.path.join(self.dir, "server.log"),
                f"--load=module-native-protocol-unix auth-anonymous=1 socket={self.socket}"]
        for name, description in self.sinks:
            args.append(f"--load=module-null-sink sink_name={name} rate=48000 channels=2 "
                        f"sink_properties=device.description={description}")
        self.process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the PulseAudio server", lambda: subprocess.run(["pactl", "info"], env=self.env,
                                                                 capture_output=True).returncode == 0)
        subprocess.run(["pactl", "set-default-sink", self.sinks[0][0]], env=self.env, check=True)
        return self

    def kill(self):
        if self.process:
            self.process.kill()
            self.process.wait()
            self.process = None

    def record(self, sink, path):
        """Records a sink's monitor (s16le, 48000 Hz, stereo, raw) until the returned process ends.
        A 5 ms latency keeps an idle null sink at pace (it otherwise renders 2 s blocks)."""
        return subprocess.Popen(["parecord", "--raw", "--latency-msec=5", "--format=s16le", "--rate=48000",
                                 "--channels=2", f"--device={sink}.monitor", path], env=self.env)

    def close(self):
        self.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def read_float_wav(path):
    """Mono float32 samples of a WAV capture (fmt 3), and its rate."""
    with open(path, "rb") as f:
        data = f.read()
    pos, rate, samples = 12, 0, array("f")
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            rate = struct.unpack("<I", body[4:8])[0]
        elif tag == b"data":
            samples.frombytes(body[:len(body) // 4 * 4])
        pos += 8 + size + (size & 1)
    return samples, rate


def read_s16_stereo(path):
    """The left channel of a raw s16le stereo recording, scaled to ±1."""
    raw = array("h")
    with open(path, "rb") as f:
        data = f.read()
    raw.frombytes(data[:len(data) // 4 * 4])
    return [v / 32768.0 for v in raw[0::2]]


def onsets(samples, threshold=0.02, quiet_frames=2400):
    """Frames where the signal rises above `threshold` after `quiet_frames` below it."""
    found, quiet = [], quiet_frames
    for i, x in enumerate(samples):
        if abs(x) > threshold:
            if quiet >= quiet_frames:
                found.append(i)
            quiet = 0
        else:
            quiet += 1
    return found


def off_grid(frames, period, tolerance=48):
    """The gaps between onsets that are not a whole number of periods, give or take `tolerance`
    frames (1 ms by default: a capture is exact; a device recording moves by its underruns)."""
    gaps = [b - a for a, b in zip(frames, frames[1:])]
    return [g for g in gaps if abs(g - round(g / period) * period) > tolerance]
