"""End-to-end: editing in the real program on a private X display. Undo and Redo through the
Edit menu's keys, a knob drag undone in one step, the pattern through GTK's clipboard, Swing from
the Pattern menu, Space for START / STOP.

    editing_test.py --program build/release/kelvane --artifacts DIR

Screenshots (the Edit menu's labels, the Swing menu, a refused paste, running and stopped after
Space) land in DIR.
"""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from gui_tests import run_gui_tests
from program_run import ProgramRun
from webdriver import WebDriverError, wait_until

options = None
display = None


class Run(ProgramRun):
    """One start of the program with its own home and data folder."""

    def __init__(self, home):
        super().__init__(options.program, display, home, options.artifacts)
        self.app.focus_main_window()

    def song(self):
        state = self.native()
        return {"song": state["song"], "masterVolume": state["masterVolume"]}

    def click(self, label):
        self.session.find(f'button[aria-label="{label}"]').click()

    def drag(self, label, moves, direction=-1):
        """Presses on the knob and moves the pointer one pixel up (or down, direction 1) `moves`
        times, then lets go."""
        knob = self.session.find(f'.knob[aria-label="{label}"]')
        actions = self.session.actions().move_to(knob).press()
        for dy in range(1, moves + 1):
            actions.move_to(knob, 0, direction * dy)
        actions.release().perform()

    def title(self):
        return self.app.main_window().title

    def clipboard(self):
        return subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=display.env(), check=True,
                              capture_output=True, text=True, timeout=10).stdout

    def set_clipboard(self, text):
        # Serves one request and ends, so nothing is left holding the selection.
        subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-loops", "1"], env=display.env(),
                         stdin=subprocess.PIPE, text=True).communicate(text, timeout=10)

    def screenshot(self, name):
        self.app.screenshot(os.path.join(options.artifacts, name))

    def swing(self, choice):
        """Pattern ▸ Swing ▸ the `choice`-th item (0 = 50 %), with the menu bar's keys."""
        self.keys("alt+p", "w")
        time.sleep(0.3)
        self.app.press_keys(*(["Down"] * choice))
        time.sleep(0.3)
        self.screenshot("swing-menu.png")
        self.app.press_keys("Return")


def wait_for(what, condition, timeout=15):
    return wait_until(condition, timeout=timeout, what=what)


class Editing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kelvane-editing-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        home = os.path.join(self.work, self.id().rsplit(".", 1)[-1])
        os.makedirs(home)
        self.run_ = Run(home)

    def tearDown(self):
        self.run_.close()

    def test_a_thirty_edits_undone_and_redone_and_new_clears_the_history(self):
        run = self.run_
        start, start_shown = run.song(), run.panel()
        self.assertEqual(run.title(), "KELVANE")
        # 30 edits of every kind: steps on both patterns, a knob drag, a TEMPO drag, variation, a
        # switch, swing, a paste.
        for step in (2, 3, 5, 7, 9, 11):
            run.click(f"Step {step}")
        run.drag("BASS DRUM level", 50)
        run.drag("TEMPO", 30)
        run.click("Variation B")
        for step in (1, 4, 6, 8, 10, 12, 14):
            run.click(f"Step {step}")
        run.click("Variation AB")
        run.click("Pattern A")
        run.keys("ctrl+c")  # the clipboard; not an edit
        run.click("Pattern B")
        run.keys("ctrl+v")
        wait_for("the paste", lambda: run.native()["song"]["patterns"][1] == run.native()["song"]["patterns"][0])
        run.click("LOW CONGA")
        run.swing(4)
        wait_for("swing 66", lambda: run.native()["song"]["swing"] == 66)
        run.click("Variation A")
        for step in (13, 15, 16, 2, 3, 4, 6, 8, 10):
            run.click(f"Step {step}")
        edited, edited_shown = run.song(), run.panel()
        self.assertNotEqual(edited, start)
        wait_for("the dot of unsaved changes", lambda: run.title().endswith("•"))

        run.keys("alt+e")
        time.sleep(0.3)
        run.screenshot("edit-menu.png")
        run.app.press_keys("Escape")

        run.keys(*["ctrl+z"] * 30)
        wait_for("the starting song", lambda: run.song() == start)
        wait_for("the panel to show it", lambda: run.panel() == start_shown)
        wait_for("no unsaved changes", lambda: run.title() == "KELVANE")

        run.keys(*["ctrl+shift+z"] * 15, *["ctrl+y"] * 15)
        wait_for("the edited song", lambda: run.song() == edited)
        wait_for("the panel to show it", lambda: run.panel() == edited_shown)
        wait_for("the dot of unsaved changes", lambda: run.title().endswith("•"))

        # The history lives beside the song, not in the page: a reload keeps it.
        run.session.execute("location.reload()")
        def steps_shown():
            try:
                return run.session.execute("return document.querySelectorAll('#panel .step').length")
            except WebDriverError as error:  # the page is between documents while the reload runs
                if error.error != "no such frame":
                    raise
                return None
        wait_for("the panel after the reload", lambda: steps_shown() == 16, timeout=20)
        run.keys("ctrl+z")
        wait_for("the last edit undone after the reload", lambda: run.song() != edited)
        run.keys("ctrl+shift+z")
        wait_for("the edited song", lambda: run.song() == edited)

        # A drag of 50 moves is one step: the first undo brings the level back whole.
        level = run.native()["song"]["kit"]["BD"]["level"]
        run.drag("BASS DRUM level", 50, direction=1)
        dragged = run.native()["song"]["kit"]["BD"]["level"]
        self.assertNotEqual(dragged, level)
        run.keys("ctrl+z")
        wait_for("the level before the drag", lambda: run.native()["song"]["kit"]["BD"]["level"] == level)
        run.keys("ctrl+shift+z")
        wait_for("the dragged level", lambda: run.native()["song"]["kit"]["BD"]["level"] == dragged)

        # Back at the start there are no unsaved changes, so New asks nothing; it forgets the
        # history, so neither Undo nor Redo change the song it makes.
        run.keys(*["ctrl+z"] * 40)
        wait_for("the starting song", lambda: run.song() == start)
        run.click("Step 2")
        run.keys("ctrl+z")
        wait_for("no unsaved changes", lambda: run.title() == "KELVANE")
        run.keys("ctrl+n")
        time.sleep(1)
        fresh = run.song()
        run.keys("ctrl+z", "ctrl+shift+z")
        time.sleep(1)
        self.assertEqual(run.song(), fresh)

    def test_b_a_pattern_copied_and_pasted_through_the_clipboard(self):
        run = self.run_
        run.keys("ctrl+c")
        text = wait_for("the clipboard", lambda: run.clipboard())
        copied = os.path.join(self.work, "copied.json")
        with open(copied, "w") as f:
            f.write(text)
        accepted = subprocess.run([options.program, "song", "--song", copied], capture_output=True, text=True)
        self.assertEqual(accepted.returncode, 0, accepted.stderr)
        self.assertEqual(json.loads(accepted.stdout)["patterns"][0], run.native()["song"]["patterns"][0])

        run.click("Variation B")
        run.keys("ctrl+v")
        wait_for("B to equal A", lambda: run.native()["song"]["patterns"][1] == run.native()["song"]["patterns"][0])
        wait_for("B's steps on the panel", lambda: run.session.execute(
            "return [...document.querySelectorAll('#panel .step')].filter(b => b.getAttribute('aria-pressed') === 'true').length") > 0)

        before = run.song()
        run.set_clipboard("hello")
        run.keys("ctrl+v")
        wait_for("the reason on the message bar", lambda: "Nothing pasted" in run.app.stderr())
        time.sleep(0.5)
        run.screenshot("paste-refused.png")
        self.assertEqual(run.song(), before)
        self.assertIn("not JSON", run.app.stderr())

    def test_c_space_starts_and_stops_from_anywhere_in_the_window(self):
        run = self.run_
        # The focus on a step button, which Space would otherwise press.
        run.session.execute("document.querySelector('button[aria-label=\"Step 1\"]').focus()")
        steps = run.native()["song"]["patterns"]
        run.keys("space")
        wait_for("START", lambda: run.native()["running"])
        wait_for("START / STOP lit", lambda: run.session.execute(
            "return document.querySelector('button[aria-label=\"START / STOP\"]').getAttribute('aria-pressed')") == "true")
        wait_for("a step lit as it sounds", lambda: run.session.execute(
            "return document.querySelector('#panel .step.now') !== null"))
        run.screenshot("space-running.png")
        # Undo works live, like any edit: the transport plays on.
        run.click("Step 2")
        run.keys("ctrl+z")
        wait_for("the step undone", lambda: run.native()["song"]["patterns"] == steps)
        self.assertTrue(run.native()["running"])
        run.keys("space")
        wait_for("STOP", lambda: not run.native()["running"])
        wait_for("no step lit", lambda: run.session.execute(
            "return document.querySelector('#panel .step.now') === null"))
        run.screenshot("space-stopped.png")
        self.assertEqual(run.native()["song"]["patterns"], steps)

        # In a text field of the page Space is a space.
        run.session.execute("""
            const field = document.createElement('input');
            field.id = 'field'; document.body.append(field);""")
        run.session.find("#field").click()
        time.sleep(0.3)
        run.keys("a", "space", "b")
        wait_for("the typed text", lambda: run.session.execute("return document.getElementById('field').value") == "a b")
        self.assertFalse(run.native()["running"])
        run.session.execute("document.getElementById('field').remove()")


def configure(parsed, shared_display):
    global options, display
    options, display = parsed, shared_display


if __name__ == "__main__":
    run_gui_tests([Editing], configure)
