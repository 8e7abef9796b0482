"""A private JACK server on the dummy back end for tests, and a test client on its frame clock.

The server is started by its process id and ended by it (this machine's init reaps no orphans);
its name is unique to the test, so clients reach it only through JACK_DEFAULT_SERVER.
"""
import ctypes
import os
import signal
import subprocess
import sys
import tempfile
import time


def end_with_parent():
    """In a child (the server, the program under test) before it starts: SIGTERM when the test
    that started it dies, even killed, so that nothing outlives its test."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class JackServer:
    """Started and stopped by `with`, or by start() and stop() where a test stops the server under
    the program and starts it again."""

    def __init__(self, period=256, rate=48000, realtime=True, name=None):
        self.name = name or f"kelvane-test-{os.getpid()}"
        self.period, self.rate = period, rate
        # Real-time scheduling (where the system grants it) keeps other work on a busy machine
        # from making the server skip cycles; without it the server runs all the same.
        self.realtime = realtime
        self.process = None
        self.log = tempfile.NamedTemporaryFile(prefix="jackd-", suffix=".log", delete=False)

    def env(self, base=None):
        """The environment for a client of this server (and never a PulseAudio one)."""
        env = dict(os.environ if base is None else base)
        env["JACK_DEFAULT_SERVER"] = self.name
        env["JACK_NO_START_SERVER"] = "1"
        env["PULSE_SERVER"] = "unix:/nonexistent/kelvane-test-no-pulse"
        return env

    def start(self):
        env = self.env()
        env["JACK_NO_AUDIO_RESERVATION"] = "1"
        scheduling = ["-R", "-P", "40"] if self.realtime else ["--no-realtime"]
        self.process = subprocess.Popen(
            ["jackd", *scheduling, "-n", self.name, "-d", "dummy", "-r", str(self.rate), "-p", str(self.period)],
            stdout=self.log, stderr=subprocess.STDOUT, env=env, preexec_fn=end_with_parent)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                if self.realtime:
                    self.realtime = False
                    return self.start()
                raise RuntimeError("jackd ended at start:\n" + open(self.log.name).read())
            if subprocess.run(["jack_lsp"], env=env, capture_output=True).returncode == 0:
                return self
            time.sleep(0.1)
        raise RuntimeError("jackd did not answer within 30 s")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        os.unlink(self.log.name)


def wait_for(what, predicate, timeout):
    """Polls `predicate` until it returns something true; the deadline only ends a hung run."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise TimeoutError(f"waited {timeout} s for {what}")


def connect(client, source, destination, timeout=30):
    """Connects two ports, trying again while a port just registered is not yet ready to be."""
    import jack

    def attempt():
        try:
            client.connect(source, destination)
            return True
        except jack.JackErrorCode:
            return False
    wait_for(f"{source} to connect to {destination}", attempt, timeout)


class FrameCount:
    """A test client's frames counted from its first cycle, and the xruns the server reported on that
    count (a busy machine's: the cycles it ran late)."""

    def __init__(self, client):
        self.client, self.origin, self.xruns = client, None, []
        client.set_xrun_callback(self._xrun)

    def _xrun(self, delay):
        if self.origin is not None:
            self.xruns.append(self.client.frame_time - self.origin)

    def cycle_start(self):
        """In the process callback: the first frame of this cycle on the count."""
        now = self.client.last_frame_time
        if self.origin is None:
            self.origin = now
        return now - self.origin

    def now(self):
        """Outside the callback: the frame the server is at, on the count."""
        return self.client.frame_time - self.origin


def kelvane_ports(client, midi_in=True):
    """KELVANE's audio outputs, and its "KELVANE in" port where `midi_in`; None until all are there."""
    audio = [p for p in client.get_ports(is_audio=True, is_output=True) if not p.name.startswith("system:")]
    midi = [p for p in client.get_ports(is_midi=True, is_input=True) if p.name.endswith(":KELVANE in")]
    return (audio, midi) if audio and (midi or not midi_in) else None


def end_program(process):
    """Ends the program under test as Ctrl+C would (killed if it hangs), shows its standard error in the
    test's (also when the test is failing on its way out) and returns it."""
    if process.poll() is None:
        process.send_signal(signal.SIGINT)
    try:
        _, err = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        _, err = process.communicate()
    sys.stderr.write(err)
    sys.stderr.flush()
    return err


STARVED = 2  # a run's result: it failed, and the machine starved it (the server's xruns, the program's underruns)


def again_while_starved(run, attempts=3):
    """Calls `run` (one whole run of the program and its judgement: 0 passed, 1 failed, STARVED) until it
    passes or fails on a run the machine did not starve; a busy machine's run is tried again, `attempts`
    runs in all, and then fails."""
    for attempt in range(1, attempts + 1):
        result = run()
        if result != STARVED:
            return result
        print(f"-- run {attempt} of {attempts} failed on a machine too busy to judge it (xruns, underruns)",
              flush=True)
    return 1
