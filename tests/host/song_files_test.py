"""End-to-end: the File menu in the real program on a private X display. Songs are saved, opened
and exported through GTK's own file chooser, driven with real keys (the location typed in, Return).

    song_files_test.py --program build/release/kelvane --artifacts DIR

Each start of the program gets a private HOME and XDG_DATA_HOME, and runs with
G_DEBUG=fatal-criticals. Exits 77 (skipped) only when a tool for the display is missing outside CI.
Screenshots (the File menu, the Open dialog, the export's progress, the message bar, the question
before a clipping export, the export dialog on a 1280 x 800 screen, the list of ended sessions, the
warning of a recovery file that cannot be written) land in DIR.
"""

import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from gui_tests import run_gui_tests
from program_run import ProgramRun
from virtual_display import VirtualDisplay
from webdriver import Keys, WebDriverError, wait_until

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


class Run(ProgramRun):
    """One start of the program with its own home and data folder; a GTK critical (a dialog that
    closes badly, say) ends the program, and the test."""

    def __init__(self, home, program=None, on_display=None):
        super().__init__(program or options.program, on_display or display, home, options.artifacts)

    def menu(self, key, *more):
        self.app.focus_main_window()
        self.app.press_keys(key, *more)

    def stderr(self):
        return self.app.stderr()

    def window_pid(self):
        """The window program's process (kelvane becomes it)."""
        return self.app.process.pid


def knob_keys(run, label, *keys):
    """Keys to a knob. A song just opened builds the panel again, maybe after the knob was found:
    then the new one is found and given the keys."""
    for attempt in range(3):
        try:
            knob = run.session.find(f'.knob[aria-label="{label}"]')
            knob.click()
            knob.send_keys("".join(keys))
            return
        except WebDriverError as error:
            if "stale element" not in str(error) or attempt == 2:
                raise
            time.sleep(0.5)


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
            kept_aside = set_aside(data)  # with the sessions of the exports before: none is deleted
            self.assertEqual(kept_aside[0], kept)
            self.assertNotEqual(run.native()["song"], last, "a new start shows the demonstration song")
            # File menu, then Reopen Last Session by its mnemonic.
            run.menu("F10", "Right")
            time.sleep(0.5)
            run.app.screenshot(os.path.join(options.artifacts, "file-menu.png"))
            run.app.press_keys("Up", "Up")  # from the bottom: Close Window, Reopen Last Session
            if len(kept_aside) > 1:
                run.app.press_keys("Right")  # the list of them, newest first
            run.app.press_keys("Return")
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


def set_aside(data):
    """The ended sessions' songs set aside in the data folder, newest first."""
    names = [n for n in os.listdir(data) if re.fullmatch(r"last-session-.*\.json", n)]
    names.sort(key=lambda n: os.path.getmtime(os.path.join(data, n)), reverse=True)
    songs = []
    for name in names:
        with open(os.path.join(data, name)) as f:
            songs.append(json.load(f))
    return songs


def without_file_fields(kept):
    return {k: v for k, v in kept.items() if k not in ("version", "masterVolume")}


class NothingLostOnTheWayOut(unittest.TestCase):
    """Every way out writes the last edit; several ended sessions are all kept and offered; a
    recovery file that cannot be written is told in the window; lock files do not pile up."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kelvane-way-out-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def home(self, name):
        home = os.path.join(self.work, name)
        os.makedirs(home)
        return home

    def test_a_a_signal_right_after_an_edit_leaves_the_edit_in_the_recovery_file(self):
        # A dialog waiting for an answer is cancelled: its own loop must not keep the program on.
        for sig, dialog in ((signal.SIGTERM, None), (signal.SIGHUP, None), (signal.SIGINT, None),
                            (signal.SIGTERM, "Unsaved Changes")):
            with self.subTest(signal=sig.name, dialog=dialog):
                home = self.home(f"signal-{sig.name}-{bool(dialog)}")
                data = os.path.join(home, "data", "kelvane")
                run = Run(home)
                try:
                    run.session.find('button[aria-label="Step 3"]').click()
                    edited = run.native()["song"]  # answered after the edit: the program has it
                    if dialog:
                        run.menu("ctrl+o")  # Open asks about the unsaved change first
                        run.focus(dialog)
                    pid = run.window_pid()
                    os.kill(pid, sig)  # without a dialog, well inside the quarter second the file waits for
                    self.assertEqual(run.app.wait_exit(), 0)
                finally:
                    run.close()
                with open(os.path.join(data, f"session-{pid}.json")) as f:
                    self.assertEqual(without_file_fields(json.load(f)), edited)
                self.assertFalse(os.path.exists(os.path.join(data, f"session-{pid}.lock")))

    def test_b_two_windows_quit_with_unsaved_songs_both_are_kept_and_offered_newest_first(self):
        home = self.home("two-windows")
        data = os.path.join(home, "data", "kelvane")
        first, second = Run(home), None
        try:
            second = Run(home)
            first.session.find('button[aria-label="Step 3"]').click()
            older = first.native()["song"]
            time.sleep(1)
            second.session.find('button[aria-label="Step 5"]').click()
            newer = second.native()["song"]
            time.sleep(1)
            for run in (first, second):  # a session that ends, as Quit does
                os.kill(run.window_pid(), signal.SIGTERM)
                self.assertEqual(run.app.wait_exit(), 0)
        finally:
            for run in (first, second):
                if run:
                    run.close()

        offer = "2 sessions ended with changes that were not saved."
        for start in range(2):  # the second start deletes neither, and offers neither again
            run = Run(home)
            try:
                kept = [without_file_fields(s) for s in set_aside(data)]
                # The second start has the first's too: it reopened the newer, a change of its own.
                self.assertEqual(kept, [newer, newer, older][0 if start else 1:])
                if start == 0:
                    wait_until(lambda: offer in run.stderr(), timeout=10, what="the offer of both")
                    time.sleep(0.5)
                    run.app.screenshot(os.path.join(options.artifacts, "offer-of-several-sessions.png"))
                    run.menu("alt+r")  # the bar's button: the newest
                    wait_until(lambda: run.native()["song"] == newer, timeout=10, what="the newer session to reopen")
                    continue
                time.sleep(1)
                self.assertNotIn("sessions ended with changes", run.stderr())
                run.menu("F10", "Right")
                run.app.press_keys("Up", "Up", "Right")  # from the bottom: Close Window, Reopen Last Session
                time.sleep(0.5)
                run.app.screenshot(os.path.join(options.artifacts, "reopen-several-sessions.png"))
                run.app.press_keys("Down", "Down", "Return")  # the oldest of the three
                wait_until(lambda: run.native()["song"] == older, timeout=10, what="the older session to reopen")
            finally:
                run.close()

    def test_c_a_recovery_file_that_cannot_be_written_is_told_once_until_it_can(self):
        home = self.home("unwritable")
        data = os.path.join(home, "data", "kelvane")
        failing = "Changes are not being kept for recovery"
        run = Run(home)
        try:
            own = os.path.join(data, f"session-{run.window_pid()}.json")
            os.makedirs(os.path.join(own, "in-the-way"))  # a folder where the file goes: no rename lands
            start = len(run.stderr())
            for step in (3, 5, 7):
                run.session.find(f'button[aria-label="Step {step}"]').click()
                wait_until(lambda: any(m.startswith(failing) for m in messages(run, start)), timeout=10,
                           what="the message bar's warning")
                time.sleep(0.5)  # past the quarter second, so each click is a write of its own
            run.app.screenshot(os.path.join(options.artifacts, "recovery-failing.png"))
            told = [m for m in messages(run, start) if m.startswith(failing)]
            self.assertEqual(len(told), 1, told)
            self.assertIn(own, told[0])

            shutil.rmtree(own)
            run.session.find('button[aria-label="Step 9"]').click()
            edited = run.native()["song"]
            wait_until(lambda: "changes are kept for recovery again" in run.stderr(), timeout=10,
                       what="the recovery file to be written again")
            time.sleep(0.3)
            run.app.screenshot(os.path.join(options.artifacts, "recovery-written-again.png"))
            with open(own) as f:
                self.assertEqual(without_file_fields(json.load(f)), edited)
            run.session.find('button[aria-label="Step 11"]').click()
            time.sleep(1)
            self.assertEqual(len([m for m in messages(run, start) if m.startswith(failing)]), 1)
        finally:
            run.close()

        # No data folder to be had at all: told at the start.
        home = self.home("no-data-folder")
        with open(os.path.join(home, "data"), "w") as f:
            f.write("a file where the data folder goes")
        run = Run(home)
        try:
            wait_until(lambda: any(m.startswith(failing) and "cannot make" in m for m in messages(run, 0)),
                       timeout=10, what="the warning at the start")
        finally:
            run.close()

    def test_d_a_run_that_changed_nothing_leaves_no_lock_file(self):
        home = self.home("unchanged")
        data = os.path.join(home, "data", "kelvane")
        ours = lambda: sorted(n for n in os.listdir(data) if "session-" in n)  # the web engine keeps its own there
        for way_out in ("ctrl+q", signal.SIGTERM):
            run = Run(home)
            try:
                self.assertEqual(ours(), [f"session-{run.window_pid()}.lock"])
                if way_out == "ctrl+q":
                    run.menu(way_out)
                else:
                    os.kill(run.window_pid(), way_out)
                self.assertEqual(run.app.wait_exit(), 0)
            finally:
                run.close()
            self.assertEqual(ours(), [], way_out)


def loud_song_file():
    """Toms and rim shot at full level, all on accented steps: a peak of +8.9 dBFS, the same every
    time."""
    song = song_file(MT=(0, 8), LT=(0, 8), HT=(0, 8), RS=(0, 4, 8, 12), AC=(0, 8))
    song["accent"] = 0.975
    for code in ("LT", "MT", "HT", "RS"):
        song["kit"][code]["level"] = 1.0
    return song


def render_report(*args):
    """What `kelvane render` says of the file it wrote: its last line, after the file's name."""
    done = subprocess.run([options.program, "render", *args], check=True, capture_output=True, text=True)
    return done.stderr.strip().splitlines()[-1].split("): ", 1)[1]


def messages(run, start):
    """The message bar's messages since `start` (each is also written to standard error, from a
    line that begins "kelvane: " to the next)."""
    return [part.strip() for part in re.split(r"(?m)^kelvane: ", run.stderr()[start:])[1:]]


class SongsFromTheCommandLineAndExportReports(unittest.TestCase):
    """Songs the command line makes open in the window; an export that would clip asks first and
    reports what it wrote as the command line does; the export dialog on a small screen; the offer
    of the last session's unsaved changes."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kelvane-cli-songs-")
        cls.home = os.path.join(cls.work, "home")
        os.makedirs(cls.home)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_a_the_command_lines_songs_open_and_a_tempo_of_400_opens_at_300_with_one_message(self):
        demo = os.path.join(self.work, "s.json")
        with open(demo, "w") as f:
            subprocess.run([options.program, "song", "--demo"], stdout=f, check=True)
        fast = os.path.join(self.work, "fast.json")
        with open(demo) as f:
            song = json.load(f)
        song["bpm"] = 400
        song["patterns"][0]["SD"][2] = True  # not the demonstration song, to see it arrive
        write_json(fast, song)
        with open(fast, "rb") as f:
            fast_bytes = f.read()

        run = Run(self.home)
        try:
            run.session.find('button[aria-label="Step 16"]').click()  # away from the demonstration song
            run.menu("ctrl+o")
            run.focus("Unsaved Changes")
            run.app.press_keys("alt+d")
            run.choose("Open Song", demo)
            with open(demo) as f:
                expected = json.load(f)
            wait_until(lambda: run.native()["song"] == expected, timeout=10,
                       what="the command line's demonstration song to be opened as it stands")
            self.assertNotIn("The song was not opened", run.stderr())

            start = len(run.stderr())
            run.menu("ctrl+o")  # nothing unsaved: straight to the chooser
            run.choose("Open Song", fast)
            wait_until(lambda: run.native()["song"]["bpm"] == 300, timeout=10, what="the song to open at 300 bpm")
            wait_until(lambda: messages(run, start), timeout=10, what="the message")
            said = messages(run, start)
            self.assertEqual(len(said), 1, said)
            self.assertIn("song.bpm 400 → 300", said[0])
            self.assertIn("The file stays as it is until you save", said[0])
            self.assertTrue(run.native()["song"]["patterns"][0]["SD"][2])
            time.sleep(0.5)
            run.app.screenshot(os.path.join(options.artifacts, "opened-at-300.png"))
            with open(fast, "rb") as f:
                self.assertEqual(f.read(), fast_bytes, "the file was changed")
            # The song differs from its file: New asks first.
            run.menu("ctrl+n")
            run.focus("Unsaved Changes")
            run.app.press_keys("alt+c")
            run.gone("Unsaved Changes")
            self.assertEqual(run.native()["song"]["bpm"], 300)
        finally:
            run.close()

    def export_through_the_question(self, run, out, answer, screenshot=None):
        """Export Audio to `out`; the clipping question comes first and gets `answer` (its
        mnemonic). Returns the report in the message bar, after the file's name."""
        start = len(run.stderr())
        run.menu("ctrl+e")
        run.choose("Export Audio", out)
        question = run.focus("The Export Would Clip")
        self.assertFalse(os.path.exists(out), "the file was written before the answer")
        if screenshot:
            run.app.screenshot(screenshot)
        run.app._x("xdotool", "windowfocus", "--sync", str(int(question.id, 16)))
        run.app.press_keys(answer)
        wait_until(lambda: any(m.startswith("Export Audio: ") for m in messages(run, start)), timeout=30,
                   what="the export's report")
        report = [m for m in messages(run, start) if m.startswith("Export Audio: ")][0]
        self.assertIn(f"wrote {out} (FLAC, 24-bit, 48000 Hz, 3.636 s): ", report)
        self.assertTrue(os.path.exists(out))
        return run.stderr()[start:], report.split("): ", 1)[1]

    def test_b_a_flac_export_that_would_clip_asks_and_reports_as_the_command_line(self):
        loud = os.path.join(self.work, "loud.json")
        write_json(loud, loud_song_file())
        clipped, normalised = os.path.join(self.work, "clipped.flac"), os.path.join(self.work, "normalised.flac")
        run = Run(self.home)
        try:
            run.menu("ctrl+o")
            run.choose("Open Song", loud)
            wait_until(lambda: run.native()["song"]["accent"] == 0.975, timeout=10, what="the loud song")
            said, report = self.export_through_the_question(
                run, clipped, "alt+e", screenshot=os.path.join(options.artifacts, "export-would-clip.png"))
            self.assertIn("would clip", said)
            self.assertIn("The render peaks at +8.9 dBFS", said)
            self.assertEqual(report, render_report("--song", loud, "--bars", "2", "-o",
                                                   os.path.join(self.work, "cli.flac")))
            self.assertIn("peak +8.9 dBFS, ", report)
            time.sleep(0.5)
            run.app.screenshot(os.path.join(options.artifacts, "export-report.png"))

            said, report = self.export_through_the_question(run, normalised, "alt+n")
            self.assertIn("normalised: gain -9.9 dB brings the peak from +8.9 to -1.0 dBFS", said)
            self.assertEqual(report, render_report("--song", loud, "--bars", "2", "--normalize", "-1", "-o",
                                                   os.path.join(self.work, "cli.flac")))

            # Cancel, at the question: nothing is written.
            cancelled = os.path.join(self.work, "cancelled.flac")
            run.menu("ctrl+e")
            run.choose("Export Audio", cancelled)
            question = run.focus("The Export Would Clip")
            run.app._x("xdotool", "windowfocus", "--sync", str(int(question.id, 16)))
            run.app.press_keys("alt+c")
            run.gone("Exporting Audio")
            wait_until(lambda: "the export was cancelled" in run.stderr(), timeout=10, what="the cancel")
            self.assertFalse(os.path.exists(cancelled))
        finally:
            run.close()

    def test_c_the_export_dialog_fits_a_1280_by_800_screen_and_keeps_its_values_after_a_refusal(self):
        song = os.path.join(self.work, "quiet.json")
        write_json(song, song_file())
        out = os.path.join(self.work, "fields.flac")
        with VirtualDisplay(1280, 800) as small:
            run = Run(self.home, on_display=small)
            try:
                run.menu("ctrl+o")
                run.choose("Open Song", song)
                wait_until(lambda: run.native()["song"]["bpm"] == 132, timeout=10, what="the song to be opened")
                run.menu("ctrl+e")
                run.focus("Export Audio")
                # GTK's chooser takes its remembered size when it is shown; the program then fits it
                # to the screen, which a busy machine may show a moment later.
                def fitted():
                    found = next((w for w in run.app.windows() if w.title == "Export Audio"), None)
                    return found if found and found.y >= 0 and found.y + found.height <= 800 and \
                        found.x + found.width <= 1280 else None
                dialog = wait_until(fitted, timeout=20, what="the export dialog to fit the 1280 x 800 screen")
                self.assertGreaterEqual(dialog.y, 0)
                # The fields by their mnemonics: 3 bars, a tail of 1.5 s, normalised to -1 dBFS.
                for key, text in (("alt+l", "3"), ("alt+t", "1.5")):
                    run.app.press_keys(key, "ctrl+a")
                    run.app._x("xdotool", "type", "--delay", "20", text)
                run.app.press_keys("alt+o")
                run.app.press_keys("alt+n", "ctrl+a")
                run.app._x("xdotool", "type", "--delay", "20", out[:-len("flac")] + "mp3")
                time.sleep(0.3)
                run.app.screenshot(os.path.join(options.artifacts, "export-dialog-1280x800.png"))
                run.app.press_keys("Return")
                run.focus("Export Audio: Not Like This")
                run.app.press_keys("Return")
                run.gone("Export Audio: Not Like This")
                self.assertIn("must end in .wav, .flac or .ogg", run.stderr())
                start = len(run.stderr())
                run.focus("Export Audio")  # still open, its fields as they were
                run.app.press_keys("alt+n", "ctrl+a")
                run.app._x("xdotool", "type", "--delay", "20", out)
                run.app.press_keys("Return")
                wait_until(lambda: any(m.startswith("Export Audio: ") for m in messages(run, start)), timeout=30,
                           what="the export's report")
                report = [m for m in messages(run, start) if m.startswith("Export Audio: ")][0]
            finally:
                run.close()
        self.assertEqual(report.split("): ", 1)[1],
                         render_report("--song", song, "--bars", "3", "--tail", "1.5", "--normalize", "-1", "-o",
                                       os.path.join(self.work, "cli.flac")))
        self.assertIn(f"wrote {out} (FLAC, 24-bit, 48000 Hz, {3 * 16 * 15 / 132 + 1.5:.3f} s)", report)

    def test_d_unsaved_changes_at_the_end_are_offered_at_the_next_start_saved_ones_are_not(self):
        home = os.path.join(self.work, "offer-home")
        os.makedirs(home)
        offer = "The last session ended with changes that were not saved."
        saved = os.path.join(self.work, "offered.json")
        run = Run(home)
        try:
            self.assertNotIn(offer, run.stderr(), "a first start has nothing to offer")
            run.session.find('button[aria-label="Step 3"]').click()
            edited = run.native()["song"]
            run.menu("ctrl+q")
            self.assertEqual(run.app.wait_exit(), 0)
        finally:
            run.close()

        run = Run(home)
        try:
            wait_until(lambda: offer in run.stderr(), timeout=10, what="the offer")
            time.sleep(0.5)
            run.app.screenshot(os.path.join(options.artifacts, "last-session-offer.png"))
            self.assertNotEqual(run.native()["song"], edited)
            run.menu("alt+r")  # the bar's button, Reopen Last Session
            wait_until(lambda: run.native()["song"] == edited, timeout=10, what="the last session to be reopened")
            run.menu("ctrl+s")  # a reopened song belongs to no file: Save asks where
            run.choose("Save Song", saved)
            wait_until(lambda: os.path.exists(saved), timeout=10, what="the save")
            mark = os.path.join(home, "data", "kelvane", f"session-{run.window_pid()}.saved")
            wait_until(lambda: os.path.exists(mark), timeout=10, what="the recovery file to learn of the save")
            run.menu("ctrl+q")
            self.assertEqual(run.app.wait_exit(), 0)
        finally:
            run.close()

        run = Run(home)
        try:
            time.sleep(1)
            self.assertNotIn(offer, run.stderr(), "a saved song was offered back")
        finally:
            run.close()


def configure(parsed, shared_display):
    global options, display
    options, display = parsed, shared_display


if __name__ == "__main__":
    run_gui_tests([SongFiles, SavingThatFails, ExportAndRecovery, SongsFromTheCommandLineAndExportReports,
                   NothingLostOnTheWayOut], configure)
