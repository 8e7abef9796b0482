#!/usr/bin/env python3
"""`kelvane play` choosing its output and outliving it, against private sound servers:
- PulseAudio with two null sinks: --list-devices names both (one line each, the default marked);
  --device pulse:second --buffer 128 plays into the second sink only (its monitor hears the steps,
  the first's is silent; the run's capture has every step on the grid) with the stream's buffer read
  back from the server; an unknown --device is refused with the outputs that exist.
- The server killed 3 s into play and started again 3 s later: the program neither exits nor
  hangs, says the output was lost and is back, sound returns within 2 s of the server's return on
  the original step grid, and the capture holds every step without a gap.
- JACK on its dummy back end: listed, and --buffer 128 sets the server's buffer (jack_bufsize);
  stopped 3 s into play and started again 3 s later, as PulseAudio is.
- The render thread's real-time scheduling, granted and refused.

usage: output_devices_test.py PROGRAM WORKDIR"""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from jack_server import JackServer  # noqa: E402
from sound_servers import PulseServer, off_grid, onsets, read_float_wav, read_s16_stereo, wait_for  # noqa: E402

PROGRAM, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
STEP_FRAMES = 6000  # 120 bpm, sixteenths, 48000 Hz
DEVICE_TOLERANCE = 960  # 20 ms: what a device recording's underruns may move a step by
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def rim_on_every_step():
    song = json.loads(subprocess.run([PROGRAM, "song", "--demo"], capture_output=True, text=True, check=True).stdout)
    for pattern in song["patterns"]:
        for row in pattern:
            pattern[row] = [row == "RS"] * 16
    song["bpm"], song["swing"] = 120, 50
    path = os.path.join(WORK, "rim.json")
    with open(path, "w") as f:
        json.dump(song, f)
    return path


def play(env, *args):
    return subprocess.Popen([PROGRAM, "play", "--song", SONG, *args], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)


def finish(process, deadline_s=60):
    try:
        _, err = process.communicate(timeout=deadline_s)
    except subprocess.TimeoutExpired:
        process.kill()
        _, err = process.communicate()
        err += "\n(killed: it did not end)"
    return process.returncode, err


SONG = rim_on_every_step()


def pulse_choices():
    server = PulseServer([("first", "First"), ("second", "Second")]).start()
    try:
        listed = subprocess.run([PROGRAM, "play", "--list-devices"], env=server.env, capture_output=True, text=True)
        lines = listed.stdout.splitlines()
        print(listed.stdout, end="")
        check(listed.returncode == 0, "--list-devices succeeds")
        check(any(l.startswith("pulse:first ") and "default" in l for l in lines), "pulse:first listed as the default")
        check(any(l.startswith("pulse:second ") and "default" not in l for l in lines), "pulse:second listed")

        wrong = subprocess.run([PROGRAM, "play", "--device", "pulse:third", "--seconds", "1"], env=server.env,
                               capture_output=True, text=True)
        check(wrong.returncode == 1 and "no such output" in wrong.stderr and "pulse:second" in wrong.stderr,
              "an unknown --device is refused, naming the outputs: " + wrong.stderr.strip().splitlines()[0])

        first_raw, second_raw = os.path.join(WORK, "first.raw"), os.path.join(WORK, "second.raw")
        recorders = [server.record("first", first_raw), server.record("second", second_raw)]
        time.sleep(2.2)  # an idle null sink's first block
        capture = os.path.join(WORK, "second.wav")
        player = play(server.env, "--device", "pulse:second", "--buffer", "128", "--seconds", "4", "--capture", capture)

        def stream():
            out = subprocess.run(["pactl", "list", "sink-inputs"], env=server.env, capture_output=True, text=True).stdout
            return out if "Buffer Latency" in out else None
        inputs = wait_for("the stream on the server", stream)
        sink_index = subprocess.run(["pactl", "list", "short", "sinks"], env=server.env, capture_output=True,
                                    text=True).stdout.splitlines()[1].split()[0]
        latency_us = int(re.search(r"Buffer Latency: (\d+) usec", inputs).group(1))
        check(f"Sink: {sink_index}" in inputs, "the stream plays into the second sink")
        check(latency_us <= 8000, f"the server's buffer for --buffer 128: {latency_us} us (two buffers, 5.3 ms)")
        status, err = finish(player)
        time.sleep(0.5)
        for r in recorders:
            r.terminate()
            r.wait()
        check(status == 0, "play ends with status 0")
        check("128-frame buffers" in err, "the output reports 128-frame buffers")
        heard_second = onsets(read_s16_stereo(second_raw))
        heard_first = onsets(read_s16_stereo(first_raw))
        # The steps reach the second sink; where they land there is the server's: a 5 ms buffer
        # underruns on a busy machine (the server plays silence and what follows comes later), and
        # the program is not told. Their timing is judged on the program's own capture of the run.
        check(len(heard_second) >= 28, f"the second sink hears the steps: {len(heard_second)} onsets, "
              f"{len(off_grid(heard_second, STEP_FRAMES))} gaps moved by underruns")
        captured, _ = read_float_wav(capture)
        heard_capture = onsets(captured)
        check(len(heard_capture) >= 31 and not off_grid(heard_capture, STEP_FRAMES)
              and all(g == STEP_FRAMES for g in (b - a for a, b in zip(heard_capture, heard_capture[1:]))),
              f"the capture of the same run has every step on the grid: {len(heard_capture)} onsets")
        check(not heard_first, f"the first sink is silent: {len(heard_first)} onsets")
    finally:
        server.close()


def pulse_killed_and_back():
    server = PulseServer([("kelvane_test", "KELVANE_test")]).start()
    try:
        capture = os.path.join(WORK, "lost.wav")
        player = play(server.env, "--seconds", "14", "--capture", capture)
        wait_for("the capture to begin", lambda: os.path.exists(capture) and os.path.getsize(capture) > 48000 * 4)
        time.sleep(3)
        server.kill()
        time.sleep(3)
        check(player.poll() is None, "play goes on while the server is gone")
        server.start()
        after_raw = os.path.join(WORK, "after.raw")
        recorder = server.record("kelvane_test", after_raw)
        status, err = finish(player)
        recorder.terminate()
        recorder.wait()
        print(err, end="")
        check(status == 0, "play ends with status 0")
        lost = [l for l in err.splitlines() if "Sound output lost" in l]
        back = [l for l in err.splitlines() if "Sound output back" in l]
        check(len(lost) == 1 and "retrying" in lost[0], "the loss is said once")
        check(len(back) == 1, "the return is said once")
        samples, rate = read_float_wav(capture)
        heard = onsets(samples)
        seconds = len(samples) / rate
        expected = int((seconds - 0.05) * rate / STEP_FRAMES)
        check(rate == 48000 and abs(len(heard) - expected) <= 2 and not off_grid(heard, STEP_FRAMES)
              and all(b - a == STEP_FRAMES for a, b in zip(heard, heard[1:])),
              f"the capture holds every step, one grid without a gap: {len(heard)} onsets in {seconds:.2f} s")
        again = onsets(read_s16_stereo(after_raw))
        check(bool(again) and again[0] / 48000 < 2.0,
              f"sound is back {again[0] / 48000 if again else -1:.2f} s into the new server's recording")
        check(not off_grid(again, STEP_FRAMES, DEVICE_TOLERANCE),
              f"the returned sound is on the step grid: {len(again)} onsets, "
              f"{len(off_grid(again, STEP_FRAMES))} gaps moved by underruns")
    finally:
        server.close()


def jack_list_and_buffer():
    with JackServer(name=f"kelvane-devices-{os.getpid()}", realtime=False) as jack:
        env = jack.env()
        listed = subprocess.run([PROGRAM, "play", "--list-devices"], env=env, capture_output=True, text=True)
        print(listed.stdout, end="")
        check(any(l.startswith("jack:system ") for l in listed.stdout.splitlines()), "jack:system listed")
        player = play(env, "--device", "jack", "--buffer", "128", "--seconds", "2")
        status, err = finish(player)
        size = subprocess.run(["jack_bufsize"], env=env, capture_output=True, text=True).stdout.strip()
        check(status == 0 and "Jack device \"system\"" in err and "128-frame buffers" in err,
              "play opens JACK with 128-frame buffers")
        check(size == "128", f"jack_bufsize reads {size}")


def jack_stopped_and_back():
    if os.environ.get("KELVANE_TEST_UNDER_TSAN") == "1":
        print("not under ThreadSanitizer (see tests/live/CMakeLists.txt)")
        return
    with JackServer(name=f"kelvane-devices-back-{os.getpid()}", realtime=False) as jack:
        env = jack.env()
        capture = os.path.join(WORK, "jack-lost.wav")
        player = play(env, "--device", "jack", "--seconds", "12", "--capture", capture)
        wait_for("the capture to begin", lambda: os.path.exists(capture) and os.path.getsize(capture) > 48000 * 4)
        time.sleep(3)
        jack.stop()
        time.sleep(3)
        check(player.poll() is None, "play goes on while JACK is stopped")
        jack.start()
        status, err = finish(player)
        check(status == 0, "play ends with status 0")
        check(err.count("Sound output lost: JACK") == 1 and err.count("Sound output back") == 1,
              "JACK's loss and return are said once each")
        samples, rate = read_float_wav(capture)
        heard = onsets(samples)
        check(bool(heard) and all(b - a == STEP_FRAMES for a, b in zip(heard, heard[1:])),
              f"the capture holds every step without a gap: {len(heard)} onsets in {len(samples) / rate:.2f} s")


def scheduling():
    """The render thread asks for real-time scheduling and says whether it got it; refused (no
    CAP_SYS_NICE, an rtprio limit of 0), it plays on at normal priority and says why."""
    env = dict(os.environ, PULSE_SERVER="unix:/nonexistent/no-server", JACK_NO_START_SERVER="1")
    granted = subprocess.run([PROGRAM, "play", "--seconds", "0.5"], env=env, capture_output=True, text=True)
    line = next((l for l in granted.stderr.splitlines() if "render thread: real-time" in l), "")
    check(granted.returncode == 0 and line != "", "the render thread's scheduling is said: " + line)
    refused = subprocess.run(["prlimit", "--rtprio=0", "setpriv", "--inh-caps=-sys_nice", "--bounding-set=-sys_nice",
                              PROGRAM, "play", "--seconds", "0.5"], env=env, capture_output=True, text=True)
    check(refused.returncode == 0 and "real-time scheduling refused (Operation not permitted; RLIMIT_RTPRIO is 0)"
          in refused.stderr, "a refusal is said and play goes on")


for part in (pulse_choices, pulse_killed_and_back, jack_list_and_buffer, jack_stopped_and_back, scheduling):
    print(f"-- {part.__name__}", flush=True)
    try:
        part()
    except AssertionError as e:
        check(False, f"{part.__name__}: {e}")
print("FAILED: " + "; ".join(failures) if failures else "all passed")
sys.exit(1 if failures else 0)
