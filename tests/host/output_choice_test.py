"""End-to-end: the sound output chosen in the real program's Preferences window, against a private
PulseAudio server with two null sinks (first, the default, and second).

- Choosing the second sink while the transport runs moves the sound there: its monitor has the
  steps on the step grid, the first's is silent after the switch; settings.ini keeps the choice and
  the next start plays into the second sink.
- A chosen sink that is gone at start-up: the default plays, with one message in the window.
- A broken settings.ini: one message, the defaults, and the file replaced at the next change.
- A new sample rate while playing: the stream opens again at it and the transport runs on.
- The server killed under play: the message bar says so while the transport runs on, and goes
  once the server is back and the sound with it.

    output_choice_test.py --program build/release/kelvane --artifacts DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "live"))
from gui_tests import run_gui_tests  # noqa: E402
from program_run import ProgramRun  # noqa: E402
from sound_servers import PulseServer, off_grid, onsets, read_s16_stereo, wait_for  # noqa: E402

options = None
display = None
server = None
STEP_FRAMES = 6000  # 120 bpm, sixteenths, 48000 Hz
DEVICE_TOLERANCE = 960  # 20 ms: what a recording's underruns may move a step by


def sink_of_stream():
    """The name of the sink our stream plays into, or None."""
    out = subprocess.run(["pactl", "list", "sink-inputs"], env=server.env, capture_output=True, text=True).stdout
    if "KELVANE" not in out:
        return None
    index = next((line.split(":")[1].strip() for line in out.splitlines() if line.strip().startswith("Sink:")), None)
    sinks = subprocess.run(["pactl", "list", "short", "sinks"], env=server.env, capture_output=True, text=True).stdout
    return next((line.split()[1] for line in sinks.splitlines() if line.split()[0] == index), None)


class Run(ProgramRun):
    def __init__(self, home):
        super().__init__(options.program, display, home, options.artifacts)
        self.app.focus_main_window()

    def rim_on_every_step(self):
        """Pattern A: the rim shot on every step and nothing else, so each step is one clear onset."""
        self.session.execute("""
            const post = m => window.webkit.messageHandlers.kelvane.postMessage(m);
            const tracks = ['AC','BD','SD','LT','MT','HT','RS','CP','CB','CY','OH','CH'];
            const all = [];
            for (const track of tracks)
              for (let step = 0; step < 16; ++step)
                all.push(post({kind: 'setStep', pattern: 0, track, step, on: track === 'RS'}));
            return Promise.all(all).then(() => true);""")

    def start_transport(self):
        self.session.find('button[aria-label="START / STOP"]').click()
        wait_for("START", lambda: self.native()["running"])

    def preferences(self):
        self.keys("ctrl+comma")
        return self.focus("Preferences")

    def settings(self):
        path = os.path.join(self.home, ".config", "kelvane", "settings.ini")
        with open(path) as f:
            return f.read()


class OutputChoice(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="kelvane-output-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def write_settings(self, text):
        folder = os.path.join(self.home, ".config", "kelvane")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.ini"), "w") as f:
            f.write(text)

    def test_1_the_second_sink_chosen_in_preferences_and_kept(self):
        recordings = {name: os.path.join(self.home, name + ".raw") for name in ("first", "second")}
        recorders = [server.record(name, path) for name, path in recordings.items()]
        began = time.monotonic()
        run = Run(self.home)
        try:
            run.rim_on_every_step()
            run.start_transport()
            wait_for("the stream on the first sink", lambda: sink_of_stream() == "first")
            time.sleep(1)
            run.preferences()
            # The output list by its mnemonic: the default, then first, then second, each applied at once.
            moved = None
            for _ in range(4):
                run.app.press_keys("alt+o")
                time.sleep(0.5)
                run.app.press_keys("Down", "Return")
                try:
                    moved = wait_for("the stream on the second sink", lambda: sink_of_stream() == "second", 3)
                    break
                except AssertionError:
                    continue
            self.assertTrue(moved, "the stream did not move to the second sink")
            switched = time.monotonic() - began
            time.sleep(0.5)
            run.app.screenshot(os.path.join(options.artifacts, "output-preferences-second.png"))
            time.sleep(4)
            self.assertIn("device = second", run.settings())
            self.assertIn("system = pulse", run.settings())
        finally:
            run.close()
            for r in recorders:
                r.terminate()
                r.wait()
        first = read_s16_stereo(recordings["first"])
        second = read_s16_stereo(recordings["second"])
        # The recordings began with `began`; a second's margin for the server's buffer.
        after = int((switched + 1.0) * 48000)
        heard_first = onsets(first[after:])
        heard_second = onsets(second[after:])  # past the new stream's first buffering
        print(f"after the switch: first {len(heard_first)} onsets, second {len(heard_second)} "
              f"({len(off_grid(heard_second, STEP_FRAMES))} gaps moved by underruns)")
        self.assertEqual(heard_first, [], "the first sink still sounds after the switch")
        self.assertGreaterEqual(len(heard_second), 20)
        self.assertEqual(off_grid(heard_second, STEP_FRAMES, DEVICE_TOLERANCE), [])

        again = Run(self.home)
        try:
            again.start_transport()
            wait_for("the stream on the second sink after a restart", lambda: sink_of_stream() == "second")
        finally:
            again.close()

    def test_2_a_sink_gone_at_start_up(self):
        self.write_settings("[output]\nsystem = pulse\ndevice = gone_sink\n")
        run = Run(self.home)
        try:
            said = wait_for("the message", lambda: "not available" in run.app.stderr() and run.app.stderr())
            run.start_transport()
            wait_for("the stream on the default sink", lambda: sink_of_stream() == "first")
            run.app.screenshot(os.path.join(options.artifacts, "output-gone-at-start.png"))
            self.assertEqual(said.count("The sound output pulse:gone_sink is not available"), 1, said)
        finally:
            run.close()

    def test_3_a_broken_settings_file(self):
        self.write_settings("[output\nthis is not a setting\n")
        run = Run(self.home)
        try:
            said = wait_for("the message", lambda: "Settings could not be read" in run.app.stderr() and run.app.stderr())
            time.sleep(0.5)
            run.app.screenshot(os.path.join(options.artifacts, "output-broken-settings.png"))
            self.assertEqual(said.count("Settings could not be read"), 1, said)
            self.assertIn("this is not a setting", run.settings(), "the file was replaced before any change")
            run.preferences()
            time.sleep(1)
            run.app.screenshot(os.path.join(options.artifacts, "output-preferences-open.png"))
            run.app.press_keys("alt+o")
            time.sleep(0.5)
            run.app.screenshot(os.path.join(options.artifacts, "output-preferences-list.png"))
            run.app.press_keys("Down", "Return")
            wait_for("the file replaced", lambda: "[output]" in run.settings())
            self.assertNotIn("this is not a setting", run.settings())
        finally:
            run.close()


    def test_4_the_server_lost_and_back(self):
        run = Run(self.home)
        try:
            run.start_transport()
            wait_for("the stream", lambda: sink_of_stream() == "first")
            server.kill()
            wait_for("the message", lambda: "Sound output lost" in run.app.stderr(), 10)
            time.sleep(0.5)
            run.app.screenshot(os.path.join(options.artifacts, "output-lost.png"))
            self.assertTrue(run.native()["running"], "the transport stopped")
            server.start()
            waker = server.record("first", "/dev/null")
            try:
                wait_for("the stream back", lambda: sink_of_stream() == "first", 15)
                wait_for("the return", lambda: "Sound output back" in run.app.stderr(), 5)
                time.sleep(0.5)
                run.app.screenshot(os.path.join(options.artifacts, "output-back.png"))
                said = run.app.stderr()
                self.assertEqual(said.count("Sound output lost"), 1, said)
                self.assertTrue(run.native()["running"])
            finally:
                waker.kill()
                waker.wait()
        finally:
            run.close()


    def test_5_a_new_rate_while_playing(self):
        run = Run(self.home)
        try:
            run.start_transport()
            wait_for("the stream", lambda: sink_of_stream() == "first")
            run.preferences()
            run.app.press_keys("alt+r")
            time.sleep(0.5)
            run.app.press_keys("End", "Return")  # the highest rate offered

            def rate():
                out = subprocess.run(["pactl", "list", "sink-inputs"], env=server.env, capture_output=True,
                                     text=True).stdout
                return "96000Hz" in out
            wait_for("the stream at 96000 Hz", rate, 10)
            time.sleep(0.5)
            run.app.screenshot(os.path.join(options.artifacts, "output-rate-96000.png"))
            self.assertIn("rate = 96000", run.settings())
            self.assertTrue(run.native()["running"], "the transport stopped")
        finally:
            run.close()


def configure(parsed, shown):
    global options, display
    options, display = parsed, shown


if __name__ == "__main__":
    server = PulseServer([("first", "First"), ("second", "Second")]).start()
    os.environ["PULSE_SERVER"] = server.env["PULSE_SERVER"]
    # An idle null sink renders two seconds at a time: recordings at 5 ms keep both at pace.
    wakers = [server.record(name, "/dev/null") for name in ("first", "second")]
    try:
        time.sleep(2.2)
        run_gui_tests([OutputChoice], configure)
    finally:
        for w in wakers:
            w.kill()
            w.wait()
        server.close()
