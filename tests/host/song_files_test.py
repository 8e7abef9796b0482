"""End-to-end: the File menu in the real program on a private X display. Songs are saved, opened
and exported through GTK's own file chooser, driven with real keys (the location typed in, Return).

    song_files_test.py --program build/release/kelvane --artifacts DIR

Each start of the program gets a private HOME and XDG_DATA_HOME. Exits 77 (skipped) only when a
tool for the display is missing outside CI. Screenshots (the File menu, the Open dialog, the export's
progress) land in DIR.
"""

import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from gui_tests import run_gui_tests
from kelvane_app import KelvaneApp
from webdriver import Keys, wait_until

options = None
display = None
TRACKS = ["AC", "BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB", "CY", "OH", "CH"]
INSTRUMENTS = TRACKS[1:]


def song_file(**steps):
    """A complete song file of toms and rim shot only (no noise, no metal, no bass drum's random
    phase: the same every time, no seed needed)."""
    rows = lambda chosen: {t: [i in chosen.get(t, ()) for i in range(16)] for t in TRACKS}
    return {"version": 1, "masterVolume": 0.8, "variation": "A", "bpm": 132.0, "accent": 0.5,
            "patterns": [rows(steps or {"MT": (0, 8), "LT": (4,), "RS": (2, 10), "AC": (0,)}), rows({})],
            "kit": {c: {"level": 0.8, "tone": 0.5, "decay": 0.5, "snappy": 0.5, "tuning": 0.5} for c in INSTRUMENTS},
            "alt": {}}


def write_json(path, value):
    with open(path, "w") as f:
        json.dump(value, f)


def float_wav(path):
    """The samples of a 32-bit float WAV (the data chunk's)."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at < len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if chunk == b"data":
            body = data[at + 8:at + 8 + size]
            return struct.unpack(f"<{len(body) // 4}f", body)
        at += 8 + size + (size & 1)
    raise AssertionError(f"{path} has no data chunk")


def f32(path):
    with open(path, "rb") as f:
        data = f.read()
    return struct.unpack(f"<{len(data) // 4}f", data)


class Run:
    """One start of the program with its own home and data folder."""

    def __init__(self, home, program=None):
        self.home = home
        self.app = KelvaneApp(program or options.program, display=display,
                              env={"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data")}).__enter__()
        self.session = self.app.session
        wait_until(lambda: self.session.execute("return document.querySelectorAll('#panel .step').length") == 16,
                   timeout=20, what="the panel to be built")

    def close(self):
        self.app.__exit__(None, None, None)

    def focus(self, title):
        """Waits for the window called `title` and gives it the keys (no window manager here)."""
        window = wait_until(lambda: next((w for w in self.app.windows() if w.title == title), None), timeout=10,
                            what=f"the window {title!r}")
        time.sleep(0.3)
        self.app._x("xdotool", "mousemove", str(window.x + 40), str(window.y + 40))
        self.app._x("xdotool", "windowfocus", "--sync", str(int(window.id, 16)))
        return window

    def gone(self, title):
        try:
            wait_until(lambda: all(w.title != title for w in self.app.windows()), timeout=20,
                       what=f"{title!r} to close")
        except TimeoutError:
            self.app.screenshot(os.path.join(options.artifacts, "still-open.png"))
            raise

    def choose(self, title, path, screenshot=None):
        """Answers GTK's file chooser: the location typed in, then Return."""
        self.focus(title)
        self.type_location(path, saving=title != "Open Song")
        if screenshot:
            time.sleep(0.3)
            self.app.screenshot(screenshot)
        self.app.press_keys("Return")
        self.gone(title)
        self.app.focus_main_window()

    def type_location(self, path, saving):
        # Open: ctrl+L shows the location entry; save: the name entry has the keys, all of it
        # selected then replaced.
        self.app.press_keys("ctrl+a" if saving else "ctrl+l")
        time.sleep(0.3)
        self.app._x("xdotool", "type", "--delay", "20", path)
        time.sleep(0.3)

    def menu(self, key, *more):
        self.app.focus_main_window()
        self.app.press_keys(key, *more)

    def panel(self):
        """What the panel shows: every knob's position, the pressed buttons, the lit steps."""
        return self.session.execute("""
            const knobs = {};
            for (const k of document.querySelectorAll('.knob')) knobs[k.getAttribute('aria-label')] = k.getAttribute('aria-valuenow');
            const pressed = [...document.querySelectorAll('button')].map(b => b.getAttribute('aria-pressed'));
            return {knobs, pressed};""")

    def native(self):
        return self.session.execute("return window.webkit.messageHandlers.kelvane.postMessage({kind: 'state'})")

    def stderr(self):
        return self.app.stderr()

    def window_pid(self):
        """The window program's process (kelvane becomes it)."""
        return self.app.process.pid


def knob_keys(run, label, *keys):
    knob = run.session.find(f'.knob[aria-label="{label}"]')
    knob.click()
    knob.send_keys("".join(keys))


class SongFiles(unittest.TestCase):
    """Saving, closing, starting again and opening; files the window refuses; saving that fails."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kelvane-songs-")
        cls.home = os.path.join(cls.work, "home")
        os.makedirs(cls.home)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_a_an_edited_song_saved_closed_and_opened_again_shows_and_sounds_the_same(self):
        base = os.path.join(self.work, "base.json")
        write_json(base, song_file())
        saved = os.path.join(self.work, "saved.json")

        run = Run(self.home)
        try:
            self.assertEqual(run.app.main_window().title, "KELVANE")
            run.menu("ctrl+o")
            run.choose("Open Song", base, screenshot=os.path.join(options.artifacts, "open-dialog.png"))
            wait_until(lambda: run.native()["song"]["bpm"] == 132, timeout=10, what="the song to be opened")
            wait_until(lambda: run.session.execute(
                "return document.querySelector('.knob[aria-label=\"TEMPO\"]').getAttribute('aria-valuetext')") == "132 BPM",
                timeout=10, what="the panel to be rebuilt from the song")
            # Edits in the panel: two steps of the low tom, three knobs, the tempo, a switch.
            knob_keys(run, "INSTRUMENT SELECT", Keys.ARROW_UP, Keys.ARROW_UP)
            run.session.find('button[aria-label="Step 4"]').click()
            run.session.find('button[aria-label="Step 9"]').click()
            knob_keys(run, "BASS DRUM tone", Keys.ARROW_UP, Keys.ARROW_UP, Keys.ARROW_UP)
            knob_keys(run, "LOW TOM tuning", Keys.ARROW_DOWN)
            knob_keys(run, "ACCENT level", Keys.END)
            knob_keys(run, "TEMPO", Keys.ARROW_UP)
            run.session.find('button[aria-label="LOW CONGA"]').click()
            shown = run.panel()
            edited = run.native()["song"]

            run.menu("ctrl+shift+s")
            run.choose("Save Song", saved)
            wait_until(lambda: os.path.exists(saved), timeout=10, what="the song to be saved")
            with open(saved) as f:
                on_disk = json.load(f)
            self.assertEqual(on_disk["version"], 1)
            self.assertEqual({k: v for k, v in on_disk.items() if k not in ("version", "masterVolume")}, edited)
            run.menu("ctrl+q")
            self.assertEqual(run.app.wait_exit(), 0)
        finally:
            run.close()

        run = Run(self.home)
        try:
            self.assertNotEqual(run.panel(), shown, "a new start shows the demonstration song")
            run.menu("ctrl+o")
            run.choose("Open Song", saved)
            knob_keys(run, "INSTRUMENT SELECT", Keys.ARROW_UP, Keys.ARROW_UP)  # the low tom, as when saved
            wait_until(lambda: run.panel() == shown, timeout=10, what="the panel to show the saved song")
            self.assertEqual(run.native()["song"], edited)

            seconds = 3
            out = os.path.join(self.work, "cli.f32")
            subprocess.run([options.program, "render", "--song", saved, "--format", "f32", "-o", out,
                            "--seconds", str(seconds)], check=True, capture_output=True)
            expected = f32(out)
            got = run.session.execute_async("""
                const done = arguments[arguments.length - 1];
                window.webkit.messageHandlers.kelvane.postMessage({kind: 'state'})
                  .then(state => kelvane.renderSong(state.song, arguments[0]))
                  .then(samples => done(Array.from(samples)), e => done(String(e)));""", seconds)
            self.assertEqual(len(got), len(expected))
            self.assertGreater(max(map(abs, expected)), 0.05)
            self.assertLess(max(abs(a - b) for a, b in zip(got, expected)), 1e-6)
        finally:
            run.close()

    def test_c_new_asks_about_unsaved_changes_cancel_keeps_them_save_writes_them_first(self):
        saved = os.path.join(self.work, "before-new.json")
        run = Run(self.home)
        try:
            demo = run.native()["song"]
            run.session.find('button[aria-label="Step 16"]').click()
            edited = run.native()["song"]
            run.menu("ctrl+n")
            run.focus("Unsaved Changes")
            run.app.press_keys("alt+c")
            run.gone("Unsaved Changes")
            self.assertEqual(run.native()["song"], edited)
            run.menu("ctrl+n")
            run.focus("Unsaved Changes")
            run.app.press_keys("alt+s")
            run.choose("Save Song", saved)
            wait_until(lambda: run.native()["song"] == demo, timeout=10, what="New after the save")
            with open(saved) as f:
                self.assertEqual({k: v for k, v in json.load(f).items() if k not in ("version", "masterVolume")},
                                 edited)
            # Just after New nothing is unsaved: Open asks nothing.
            run.menu("ctrl+o")
            run.focus("Open Song")
            run.app.press_keys("Escape")
            run.gone("Open Song")
        finally:
            run.close()

    def test_b_files_that_are_no_song_are_refused_naming_the_place_and_the_panel_stays(self):
        wrong_type = song_file()
        wrong_type["kit"]["BD"]["decay"] = "long"
        incomplete = song_file()
        del incomplete["patterns"][0]["CH"]  # pattern A plays: the render needs the row
        fifo = os.path.join(self.work, "pipe.json")
        os.mkfifo(fifo)
        cases = [
            ("corrupt", '{"version": 1, "bpm": 120,', "not valid JSON"),
            ("wrong-type", wrong_type, "song.kit.BD.decay: expected a number"),
            ("incomplete", incomplete, "pattern A has no CH row"),
            ("unreadable", None, "it is not a regular file"),
        ]
        run = Run(self.home)
        try:
            run.session.find('button[aria-label="Step 2"]').click()  # a change the refusals must keep
            before, song = run.panel(), run.native()["song"]
            for name, content, message in cases:
                with self.subTest(name):
                    path = fifo if content is None else os.path.join(self.work, f"{name}.json")
                    if content is not None:
                        with open(path, "w") as f:
                            f.write(content if isinstance(content, str) else json.dumps(content))
                    run.menu("ctrl+o")
                    # Unsaved changes: the question comes first; Discard goes on to the chooser.
                    run.focus("Unsaved Changes")
                    run.app.press_keys("alt+d")
                    run.gone("Unsaved Changes")
                    run.choose("Open Song", path)
                    wait_until(lambda: message in run.stderr(), timeout=10, what=f"the refusal of {name}")
                    run.focus("The song was not opened")
                    run.app.press_keys("Return")  # closes the error
                    run.gone("The song was not opened")
                    time.sleep(0.3)
                    self.assertEqual(run.panel(), before)
                    self.assertEqual(run.native()["song"], song)
        finally:
            run.close()


class SavingThatFails(unittest.TestCase):
    """A save to a place that cannot be written: the error is shown and nothing is made or lost.
    (A disk that fills part way is the files' unit test: a size limit there breaks WebKit here.)"""

    def test_a_a_folder_gone_since_the_song_was_opened(self):
        work = tempfile.mkdtemp(prefix="kelvane-unwritable-")
        try:
            home = os.path.join(work, "home")
            os.makedirs(home)
            folder = os.path.join(work, "songs")
            os.makedirs(folder)
            path = os.path.join(folder, "song.json")
            write_json(path, song_file())
            with open(path, "rb") as f:
                earlier = f.read()
            run = Run(home)
            try:
                run.menu("ctrl+o")
                run.choose("Open Song", path)
                wait_until(lambda: run.native()["song"]["bpm"] == 132, timeout=10, what="the song to be opened")
                moved = os.path.join(work, "moved")
                os.rename(folder, moved)
                run.session.find('button[aria-label="Step 6"]').click()
                run.menu("ctrl+s")
                wait_until(lambda: "The song was not saved" in run.stderr(), timeout=10, what="the error")
                self.assertIn(f"cannot write {path}: No such file or directory", run.stderr())
                run.focus("The song was not saved")
                run.app.press_keys("Return")
                run.gone("The song was not saved")
            finally:
                run.close()
            with open(os.path.join(moved, "song.json"), "rb") as f:
                self.assertEqual(f.read(), earlier)
            self.assertEqual(os.listdir(moved), ["song.json"])
            self.assertFalse(os.path.exists(folder))
        finally:
            shutil.rmtree(work, ignore_errors=True)


class ExportAndRecovery(unittest.TestCase):
    """Export Audio, its Cancel, and the recovery file after the program is killed."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kelvane-export-")
        cls.home = os.path.join(cls.work, "home")
        os.makedirs(cls.home)
        cls.song = os.path.join(cls.work, "song.json")
        write_json(cls.song, song_file())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_a_export_of_two_bars_equals_the_render_command(self):
        out = os.path.join(self.work, "export.wav")
        run = Run(self.home)
        try:
            run.menu("ctrl+o")
            run.choose("Open Song", self.song)
            wait_until(lambda: run.native()["song"]["bpm"] == 132, timeout=10, what="the song to be opened")
            run.session.find('button[aria-label="START / STOP"]').click()
            run.menu("ctrl+e")
            run.choose("Export Audio", out)
            wait_until(lambda: os.path.exists(out), timeout=20, what="the exported file")
            run.gone("Exporting Audio")
            self.assertTrue(run.native()["running"], "the transport stopped for the export")
        finally:
            run.close()
        expected_path = os.path.join(self.work, "cli.wav")
        subprocess.run([options.program, "render", "--song", self.song, "--bars", "2", "-o", expected_path],
                       check=True, capture_output=True)
        got, expected = float_wav(out), float_wav(expected_path)
        self.assertEqual(len(got), len(expected))
        self.assertGreater(max(map(abs, expected)), 0.05)
        self.assertLess(max(abs(a - b) for a, b in zip(got, expected)), 1e-6)

    def test_b_a_cancelled_export_leaves_the_earlier_file_and_nothing_else(self):
        folder = os.path.join(self.work, "exports")
        os.makedirs(folder)
        out = os.path.join(folder, "long.flac")
        with open(out, "wb") as f:
            f.write(b"an earlier file")
        run = Run(self.home)
        try:
            run.menu("ctrl+e")
            dialog = run.focus("Export Audio")
            run.type_location(out, saving=True)
            # 2000 bars, long enough to be cancelled part way, typed into the length below the files.
            run.app._x("xdotool", "mousemove", str(dialog.x + 97), str(dialog.y + dialog.height - 70))
            time.sleep(0.3)
            run.app._x("xdotool", "click", "--repeat", "3", "--delay", "80", "1")
            time.sleep(0.3)
            run.app.press_keys("ctrl+a")
            run.app._x("xdotool", "type", "2000")
            time.sleep(0.3)
            run.app.screenshot(os.path.join(options.artifacts, "export-dialog.png"))
            run.app.press_keys("Return")
            time.sleep(0.5)
            run.app.press_keys("alt+r")  # Replace the earlier file: it stays until the export is whole
            run.gone("Export Audio")
            run.focus("Exporting Audio")
            time.sleep(1.5)
            run.app.screenshot(os.path.join(options.artifacts, "export-progress.png"))
            run.app.press_keys("Return")  # Cancel has the focus
            run.gone("Exporting Audio")
            wait_until(lambda: "the export was cancelled" in run.stderr(), timeout=10, what="the cancel")
            with open(out, "rb") as f:
                self.assertEqual(f.read(), b"an earlier file")
            self.assertEqual(os.listdir(folder), ["long.flac"])
        finally:
            run.close()

    def test_c_the_recovery_file_holds_the_last_edit_after_a_kill_and_reopens(self):
        data = os.path.join(self.home, "data", "kelvane")
        run = Run(self.home)
        try:
            run.session.find('button[aria-label="Step 3"]').click()
            knob_keys(run, "CYMBAL decay", Keys.HOME)
            last = run.native()["song"]
            time.sleep(1)
            pid = run.window_pid()
            own = os.path.join(data, f"session-{pid}.json")
            os.kill(pid, signal.SIGKILL)
            run.app.process.wait(timeout=10)
        finally:
            run.close()
        with open(own) as f:
            kept = json.load(f)
        self.assertEqual({k: v for k, v in kept.items() if k not in ("version", "masterVolume")}, last)

        run = Run(self.home)
        other = None
        try:
            self.assertFalse(os.path.exists(own), "the previous run's file was not set aside")
            with open(os.path.join(data, "last-session.json")) as f:
                self.assertEqual(json.load(f), kept)
            self.assertNotEqual(run.native()["song"], last, "a new start shows the demonstration song")
            # File menu, then Reopen Last Session by its mnemonic.
            run.menu("F10", "Right")
            time.sleep(0.5)
            run.app.screenshot(os.path.join(options.artifacts, "file-menu.png"))
            run.app.press_keys("Up", "Up", "Return")  # from the bottom: Close Window, Reopen Last Session
            wait_until(lambda: run.native()["song"] == last, timeout=10, what="the last session to be reopened")
            other = Run(self.home)  # a second window at once: a recovery file of its own
            other.session.find('button[aria-label="Step 5"]').click()
            run.session.find('button[aria-label="Step 7"]').click()
            time.sleep(1)
            sessions = sorted(n for n in os.listdir(data) if n.startswith("session-") and n.endswith(".json"))
            self.assertEqual(sessions, sorted([f"session-{run.window_pid()}.json", f"session-{other.window_pid()}.json"]))
            for each in (run, other):
                with open(os.path.join(data, f"session-{each.window_pid()}.json")) as f:
                    kept = json.load(f)
                self.assertEqual({k: v for k, v in kept.items() if k not in ("version", "masterVolume")},
                                 each.native()["song"])
        finally:
            if other:
                other.close()
            run.close()


def configure(parsed, shared_display):
    global options, display
    options, display = parsed, shared_display


if __name__ == "__main__":
    run_gui_tests([SongFiles, SavingThatFails, ExportAndRecovery], configure)
