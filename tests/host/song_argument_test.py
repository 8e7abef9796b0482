"""End-to-end: `kelvane FILE` opens the song file in the window, as File > Open Song does (the
desktop entry's Exec line, a file manager's double click): the panel shows the song, the title
names it, and a file that is no song is refused with Open's dialog while the panel keeps the
demonstration song. A song saved under a name without an extension gets `.kelvane.json`, the
name its MIME type is known by.

    song_argument_test.py --program build/release/kelvane --artifacts DIR
"""

import json
import os
import shutil
import tempfile
import time
import unittest

from gui_tests import run_gui_tests
from program_run import ProgramRun
from webdriver import wait_until

options = None
display = None
TRACKS = ["AC", "BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB", "CY", "OH", "CH"]


class SongArgument(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kelvane-song-argument-")
        cls.home = os.path.join(cls.work, "home")
        os.makedirs(cls.home)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def run_with(self, *args):
        return ProgramRun(options.program, display, self.home, options.artifacts, args=args)

    def test_a_a_song_file_given_opens_in_the_window(self):
        steps = {"MT": (0, 8), "LT": (4,), "RS": (2, 10)}
        song = {"bpm": 132.0, "variation": "A", "accent": 0.5,
                "patterns": [{t: [i in steps.get(t, ()) for i in range(16)] for t in TRACKS},
                             {t: [False] * 16 for t in TRACKS}],
                "version": 1, "masterVolume": 0.6}
        folder = os.path.join(self.work, "songs")
        os.makedirs(folder)
        with open(os.path.join(folder, "groove.kelvane.json"), "w") as f:
            json.dump(song, f)
        # A relative name, as a shell passes it, from the folder the program starts in.
        cwd = os.getcwd()
        os.chdir(self.work)
        try:
            run = self.run_with(os.path.join("songs", "groove.kelvane.json"))
        finally:
            os.chdir(cwd)
        try:
            wait_until(lambda: run.native()["song"]["bpm"] == 132, timeout=20, what="the song to be opened")
            run.window("groove — KELVANE")  # its name, and no unsaved changes
            opened = run.native()["song"]
            self.assertEqual(opened["patterns"][0]["MT"], song["patterns"][0]["MT"])
            self.assertEqual(opened["patterns"][0]["BD"], [False] * 16)
            wait_until(lambda: run.panel()["knobs"].get("TEMPO") not in (None, "120"), timeout=10,
                       what="the panel to show the song's tempo")
            time.sleep(1)  # for the screenshot only: WebKit paints the new panel a moment later
            run.app.screenshot(os.path.join(options.artifacts, "song-argument-opened.png"))
        finally:
            run.close()

    def test_b_a_file_that_is_no_song_is_refused_and_the_demonstration_song_stays(self):
        path = os.path.join(self.work, "notes.txt")
        with open(path, "w") as f:
            f.write("not a song\n")
        run = self.run_with(path)
        try:
            wait_until(lambda: "not valid JSON" in run.app.stderr(), timeout=20, what="the refusal")
            run.focus("The song was not opened")
            run.app.screenshot(os.path.join(options.artifacts, "song-argument-refused.png"))
            run.app.press_keys("Return")
            run.gone("The song was not opened")
            self.assertEqual(run.native()["song"]["bpm"], 120)
            self.assertTrue(any(run.native()["song"]["patterns"][0]["BD"]), "the demonstration song is gone")
            run.window("KELVANE")
        finally:
            run.close()

    def test_c_a_name_saved_without_an_extension_gets_the_one_the_desktop_knows_songs_by(self):
        typed = os.path.join(self.work, "mybeat")
        run = self.run_with()
        try:
            run.keys("ctrl+shift+s")
            run.choose("Save Song", typed)
            wait_until(lambda: os.path.exists(typed + ".kelvane.json"), timeout=10, what="the song to be saved")
            run.window("mybeat — KELVANE")
            self.assertFalse(os.path.exists(typed))
        finally:
            run.close()
        # Opened from there by name, as a file manager would.
        run = self.run_with(typed + ".kelvane.json")
        try:
            run.window("mybeat — KELVANE", timeout=20)
        finally:
            run.close()


def configure(parsed, shared_display):
    global options, display
    options, display = parsed, shared_display


if __name__ == "__main__":
    run_gui_tests([SongArgument], configure)
