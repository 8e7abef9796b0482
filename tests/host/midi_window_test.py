"""End-to-end: the window's MIDI on a private JACK server (dummy back end). The window starts
with the choices settings.ini keeps (external sync, "KELVANE out", channel 10); START / STOP is
greyed and refused while a test client's MIDI clock drives the transport, the tempo readout
follows the clock, the MIDI menu lists the ports and its Sync ▸ Internal is applied at once and
kept in settings.ini; a port that appears after the window opened is listed when the menu opens
again, and choosing it connects it.

    midi_window_test.py --program build/release/kelvane --artifacts DIR

Screenshots (the greyed START / STOP, the panel following the clock, the MIDI menu, internal
sync again, the late port listed) land in DIR.
"""

import os
import re
import shutil
import tempfile
import time
import unittest

import jack

from gui_tests import run_gui_tests
from jack_server import JackServer
from program_run import ProgramRun
from webdriver import wait_until

options = None
display = None
RATE = 48000


def wait_for(what, condition, timeout=20):
    return wait_until(condition, timeout=timeout, what=what)


class ClockSender:
    """A JACK client that sends Start and then MIDI clock at `bpm` while `running`."""

    def __init__(self, server, bpm):
        self.server_name = server.name
        self.client = jack.Client("kelvane-gui-clock", servername=server.name, no_start_server=True)
        self.out = self.client.midi_outports.register("clock")
        self.interval = RATE * 60 / bpm / 24
        self.running, self.next, self.started = False, None, False

        @self.client.set_process_callback
        def process(frames):
            self.out.clear_buffer()
            if not self.running:
                return
            now = self.client.last_frame_time
            if self.next is None:
                self.next = now + frames
            if not self.started:
                self.out.write_midi_event(0, b"\xfa")
                self.started = True
            while self.next < now + frames:
                self.out.write_midi_event(max(1, int(self.next) - now), b"\xf8")
                self.next += self.interval
        self.client.activate()

    def late_client(self):
        """Another client of the same server, made after the window opened."""
        return jack.Client("kelvane-gui-late", servername=self.server_name, no_start_server=True)

    def connect_to(self, port):
        self.client.connect(self.out, port)

    def close(self):
        self.client.deactivate()
        self.client.close()


class MidiWindow(unittest.TestCase):
    def test_external_sync_from_settings_then_internal_from_the_menu(self):
        work = tempfile.mkdtemp(prefix="kelvane-midi-window-")
        self.addCleanup(shutil.rmtree, work, True)
        settings = os.path.join(work, ".config", "kelvane", "settings.ini")
        os.makedirs(os.path.dirname(settings))
        with open(settings, "w") as f:
            f.write("[midi]\nsync = external\nout = KELVANE out\nchannel = 10\n")
        with JackServer() as server:
            os.environ.update(server.env())
            os.environ["XDG_CONFIG_HOME"] = os.path.join(work, ".config")
            # The sender's port is there before the window lists the ports in its menu.
            sender = ClockSender(server, 140)
            run = ProgramRun(options.program, display, work, options.artifacts)
            try:
                self.follow_the_clock(run, sender, settings)
            finally:
                run.close()
                sender.close()

    def follow_the_clock(self, run, sender, settings):
        run.app.focus_main_window()
        session = run.session

        def shot(name):
            time.sleep(0.4)
            run.app.screenshot(os.path.join(options.artifacts, name))

        wait_for("START / STOP greyed",
                 lambda: session.execute("return document.documentElement.hasAttribute('data-external-sync')"))
        session.find('button[aria-label="START / STOP"]').click()
        time.sleep(0.5)
        self.assertEqual(session.execute(
            "return document.querySelector('button[aria-label=\"START / STOP\"]').getAttribute('aria-pressed')"),
            "false", "START / STOP started the transport in external sync")
        shot("midi-external-sync.png")

        port = wait_for("KELVANE in", lambda: [p.name for p in sender.client.get_ports(is_midi=True, is_input=True)
                                               if p.name.endswith(":KELVANE in")])
        outs = [p.name for p in sender.client.get_ports(is_midi=True, is_output=True)
                if p.name.endswith(":KELVANE out")]
        self.assertTrue(outs, "no KELVANE out port")
        sender.connect_to(port[0])
        sender.running = True

        def readout():
            text = session.execute("return document.querySelector('.readout').textContent")
            match = re.match(r"([\d.]+) BPM", text or "")
            return float(match.group(1)) if match else None

        wait_for("the readout to show the clock's 140 bpm", lambda: (readout() or 0) and abs(readout() - 140) < 0.6)
        knob = session.execute("return document.querySelector('.knob[aria-label=\"TEMPO\"]').getAttribute('aria-valuetext')")
        self.assertIn("140", knob or "", "the TEMPO knob does not show the clock's tempo")
        wait_for("a step to light", lambda: session.execute("return document.querySelectorAll('.step.now').length") == 1)
        self.assertEqual(session.execute(
            "return document.querySelector('button[aria-label=\"START / STOP\"]').getAttribute('aria-pressed')"), "true")
        shot("midi-following-clock.png")

        # MIDI ▸ the menu, with the sender's port among the inputs.
        run.keys("alt+m")
        shot("midi-menu.png")
        run.app.press_keys("Right")
        shot("midi-menu-input-ports.png")
        run.app.press_keys("Escape", "Escape", "Escape")
        time.sleep(0.3)
        # MIDI ▸ Sync ▸ Internal.
        run.keys("alt+m", "s")
        time.sleep(0.3)
        run.app.press_keys("i")
        wait_for("internal sync kept in settings.ini", lambda: "sync = internal" in open(settings).read())
        wait_for("START / STOP usable again",
                 lambda: not session.execute("return document.documentElement.hasAttribute('data-external-sync')"))
        sender.running = False
        wait_for("the clock's run stopped", lambda: session.execute(
            "return document.querySelector('button[aria-label=\"START / STOP\"]').getAttribute('aria-pressed')") == "false")
        shot("midi-internal-sync.png")
        text = open(settings).read()
        self.assertIn("out = KELVANE out", text)
        self.assertIn("channel = 10", text)

        # A keyboard plugged in after the window opened is in the menu the next time it opens, and
        # choosing it connects it (its name has an underscore, which GTK would take for a mnemonic).
        late = sender.late_client()
        self.addCleanup(late.close)
        keys = late.midi_outports.register("late_keys")
        late.activate()
        run.keys("alt+m")
        run.app.press_keys("Right")
        shot("midi-menu-late-port.png")
        run.app.press_keys("Down", "Down", "Return")
        wait_for("the late port kept in settings.ini", lambda: f"in = {keys.name}" in open(settings).read())
        wait_for("the late port connected to KELVANE in",
                 lambda: any(p.name.endswith(":KELVANE in") for p in late.get_all_connections(keys)))


def configure(opts, disp):
    global options, display
    options, display = opts, disp


if __name__ == "__main__":
    run_gui_tests([MidiWindow], configure)
