"""End-to-end: the Help menu, the window's title and the web view's browser behaviour, in the real
program on a private X display. Every start runs with G_DEBUG=fatal-criticals, so a GTK critical
warning anywhere (a dialog opened or closed, the file chooser driven with keys) ends the program.

    help_test.py --program build/release/kelvane --artifacts DIR

Exits 77 (skipped) only when a tool for the display is missing outside CI. Screenshots (the guide,
the shortcuts window, About, the panel after a right click) land in DIR.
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
from webdriver import wait_until

options = None
display = None
GUIDE = "KELVANE Help"
SHORTCUTS = "Keyboard Shortcuts"
ABOUT = "About KELVANE"


class Run(ProgramRun):
    """One start of the program with its own home, critical warnings fatal."""

    def __init__(self, home):
        super().__init__(options.program, display, home, options.artifacts)

    def close_with_escape(self, title):
        self.focus(title)
        self.app.press_keys("Escape")
        self.gone(title)

    def title(self):
        """Window `main`'s title as the desktop shows it (_NET_WM_NAME, UTF-8)."""
        return self.app._x("xdotool", "getwindowname", str(int(self.app.main_window().id, 16))).rstrip("\n")


def song(**overrides):
    text = subprocess.run([options.program, "song", "--demo"], check=True, capture_output=True, text=True).stdout
    value = json.loads(text)
    value.update(version=1, masterVolume=0.8, **overrides)
    return value


class Help(unittest.TestCase):
    """One start: the guide, the shortcuts window and About, through the menu and their keys."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="kelvane-help-")
        cls.program = Run(cls.home)

    @classmethod
    def tearDownClass(cls):
        cls.program.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def alive(self):
        self.assertIsNone(self.program.app.process.poll(), f"the program ended: {self.program.app.stderr()}")

    def test_a_help_menu_opens_the_guide_in_a_window_of_its_own(self):
        run = self.program
        run.keys("F10", "Left", "Down", "Return")  # the last menu, Help; its first item
        guide = run.window(GUIDE)
        self.assertGreater(guide.width, 500)
        self.assertGreater(guide.height, 400)
        time.sleep(1)  # the page paints
        run.app.screenshot(os.path.join(options.artifacts, "help-guide.png"))
        # The page it shows: every topic the guide promises, from the program's own origin.
        page = run.session.execute("""
            return fetch('/guide.html').then(r => r.text()).then(t => {
              const d = new DOMParser().parseFromString(t, 'text/html');
              return {title: d.title, sections: [...d.querySelectorAll('section h2')].map(h => h.textContent),
                      keys: [...d.querySelectorAll('th')].map(th => th.textContent),
                      sheet: d.querySelector('link[rel=stylesheet]').getAttribute('href')};
            });""")
        self.assertEqual(page["title"], GUIDE)
        self.assertEqual(page["sections"], ["Making a beat", "Patterns and variations", "Alternate voices", "Tempo",
                                            "Saving and exporting", "Sound output and MIDI", "Keyboard and mouse"])
        for key in ("Ctrl+N", "Ctrl+O", "Ctrl+S", "Shift+Ctrl+S", "Ctrl+E", "Ctrl+Q", "T"):
            self.assertIn(key, page["keys"])
        self.assertRegex(page["sheet"], r"^/assets/guide-[\w-]+\.css$")
        run.close_with_escape(GUIDE)
        # F1 opens it again; a second F1 raises the one window instead of opening another.
        run.keys("F1")
        run.window(GUIDE)
        run.keys("F1")
        time.sleep(0.5)
        self.assertEqual([w.title for w in run.app.windows()].count(GUIDE), 1)
        run.close_with_escape(GUIDE)
        self.alive()

    def test_b_keyboard_shortcuts_open_gtks_shortcuts_window(self):
        run = self.program
        run.keys("F10", "Left", "Down", "Down", "Return")
        # GTK may map the window before it has its final size: a busy machine shows the first one.
        wait_until(lambda: run.window(SHORTCUTS).width > 600, timeout=20, what="the shortcuts window to take its size")
        time.sleep(1)
        run.app.screenshot(os.path.join(options.artifacts, "help-shortcuts.png"))
        run.close_with_escape(SHORTCUTS)
        run.keys("ctrl+question")
        run.window(SHORTCUTS)
        run.close_with_escape(SHORTCUTS)
        self.alive()

    def test_c_about_links_to_the_guide(self):
        run = self.program
        run.keys("F10", "Down", "Return")  # the application menu's About
        about = run.focus(ABOUT)
        time.sleep(0.5)
        run.app.screenshot(os.path.join(options.artifacts, "help-about.png"))
        # The link is the fourth line of text, centred under the name, version and description.
        run.app._x("xdotool", "mousemove", str(about.x + about.width // 2), str(about.y + 142), "click", "1")
        run.window(GUIDE)
        run.gone(ABOUT)  # the guide takes its place
        run.close_with_escape(GUIDE)
        self.alive()


class DialogsWithoutWarnings(unittest.TestCase):
    """Every dialog of the File menu, opened and closed every way a user would, under
    G_DEBUG=fatal-criticals: the program survives and prints no GTK warning."""

    def test_open_save_export_about_help_and_shortcuts(self):
        home = tempfile.mkdtemp(prefix="kelvane-dialogs-")
        refused = os.path.join(home, "refused.json")
        with open(refused, "w") as f:
            f.write('{"version": 99}')
        good = os.path.join(home, "good.json")
        with open(good, "w") as f:
            json.dump(song(bpm=111.0), f)
        run = Run(home)
        try:
            run.keys("ctrl+o")
            run.close_with_escape("Open Song")
            run.keys("ctrl+o")
            run.choose("Open Song", refused)
            run.focus("The song was not opened")
            run.app.press_keys("Return")
            run.gone("The song was not opened")
            run.keys("ctrl+o")
            run.choose("Open Song", good)
            wait_until(lambda: run.title() == "good — KELVANE", timeout=10, what="the song to be opened")

            run.keys("ctrl+shift+s")
            run.close_with_escape("Save Song")
            run.keys("ctrl+shift+s")
            run.choose("Save Song", os.path.join(home, "copy.json"))
            wait_until(lambda: run.title() == "copy — KELVANE", timeout=10, what="the song to be saved")

            run.keys("ctrl+e")
            run.close_with_escape("Export Audio")
            exported = os.path.join(home, "bar.wav")
            run.keys("ctrl+e")
            run.choose("Export Audio", exported)
            wait_until(lambda: os.path.exists(exported) and all(w.title != "Exporting Audio"
                                                                for w in run.app.windows()),
                       timeout=60, what="the export to finish")

            for keys, title in ((("F10", "Down", "Return"), ABOUT), (("F1",), GUIDE),
                                (("ctrl+question",), SHORTCUTS)):
                run.keys(*keys)
                run.close_with_escape(title)

            self.assertIsNone(run.app.process.poll(), f"the program ended: {run.app.stderr()}")
            run.keys("ctrl+q")
            self.assertEqual(run.app.wait_exit(), 0, run.app.stderr())
            for warning in ("CRITICAL", "Gtk-WARNING", "GLib-WARNING", "GLib-GObject"):
                self.assertNotIn(warning, run.app.stderr())
        finally:
            run.close()
            shutil.rmtree(home, ignore_errors=True)


class NativeWindow(unittest.TestCase):
    """The window behaves as a program's window, not a browser's."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="kelvane-native-")
        cls.program = Run(cls.home)

    @classmethod
    def tearDownClass(cls):
        cls.program.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def test_a_right_click_opens_no_menu(self):
        run = self.program
        run.session.execute("window.rightClicks = 0; addEventListener('contextmenu', () => rightClicks++)")
        before = {w.id for w in run.app.windows()}
        main = run.app.main_window()
        run.app._x("xdotool", "mousemove", str(main.x + 640), str(main.y + 300), "click", "3")
        wait_until(lambda: run.session.execute("return rightClicks") == 1, timeout=10,
                   what="the page to see the right click")
        time.sleep(1)  # a menu would be up by now
        run.app.screenshot(os.path.join(options.artifacts, "right-click.png"))
        self.assertEqual({w.id for w in run.app.windows()}, before, "a window (a menu) appeared")

    def test_b_reload_and_history_keys_and_buttons_leave_the_page_alone(self):
        run = self.program
        run.session.execute("""
            window.untouched = true; window.sentinel = 0;
            history.pushState({}, '', '#moved');
            addEventListener('keydown', e => { if (e.key === 'x') sentinel++; });""")
        run.keys("F5", "ctrl+r", "ctrl+shift+r", "alt+Left", "alt+Right", "XF86Back", "XF86Reload")
        main = run.app.main_window()
        run.app._x("xdotool", "mousemove", str(main.x + 640), str(main.y + 300), "click", "8", "click", "9")
        run.app.press_keys("x")  # behind everything above in the queue
        wait_until(lambda: run.session.execute("return window.sentinel === undefined ? -1 : sentinel") != 0,
                   timeout=10, what="the page to see the last key")
        self.assertEqual(run.session.execute("return [window.untouched === true, location.hash, sentinel]"),
                         [True, "#moved", 1])
        run.session.execute("history.replaceState({}, '', '/index.html')")

    def test_c_the_title_names_the_file_and_marks_unsaved_changes(self):
        run = self.program
        self.assertEqual(run.title(), "KELVANE")
        step = run.session.find('button[aria-label="Step 13"]')
        step.click()
        wait_until(lambda: run.title() == "KELVANE •", timeout=10, what="the unsaved mark")
        path = os.path.join(self.home, "mybeat.json")
        run.keys("ctrl+shift+s")
        run.choose("Save Song", path)
        wait_until(lambda: run.title() == "mybeat — KELVANE", timeout=10, what="the file's name")
        run.app.screenshot(os.path.join(options.artifacts, "title-saved.png"))
        step.click()
        wait_until(lambda: run.title() == "mybeat — KELVANE •", timeout=10, what="the unsaved mark again")
        run.keys("ctrl+s")
        wait_until(lambda: run.title() == "mybeat — KELVANE", timeout=10, what="the mark to go with Save")
        run.keys("ctrl+n")  # saved, so New asks nothing
        wait_until(lambda: run.title() == "KELVANE", timeout=10, what="a new song's title")


if __name__ == "__main__":
    def configure(parsed, shared_display):
        global options, display
        options, display = parsed, shared_display

    run_gui_tests([Help, DialogsWithoutWarnings, NativeWindow], configure)
