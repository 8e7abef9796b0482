"""End-to-end: File ▸ Export MIDI… and Import MIDI… in the real program on a private X display,
through GTK's own file chooser driven with keys. The file the window writes is byte for byte the one
`kelvane render -o FILE.mid` writes for the same song and bars: a song opened from a file (dense,
swung, AB, with accents and alternate voices), then the live song edited in the panel; a name that
is no MIDI file is refused over the dialog. Import puts a file's drums on the panel's steps, keeps
the knobs, and says what it left out; a file that is no MIDI file leaves the panel as it was.

    midi_menu_test.py --program build/release/kelvane --artifacts DIR

Screenshots (the File menu, the Export MIDI dialog, the refusal, the message bar's report, the
imported song and the import's refusal) land in DIR.
"""

import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from gui_tests import run_gui_tests
from program_run import ProgramRun
from webdriver import wait_until

options = None
display = None
TRACKS = ["AC", "BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB", "CY", "OH", "CH"]


def write_json(path, value):
    with open(path, "w") as f:
        json.dump(value, f)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def dense_song():
    """Every instrument on every step of both patterns, accents on A's even and B's odd steps,
    swing 62, LT and CP on their alternate voices."""
    pattern = lambda accents: {t: ([i % 2 == accents for i in range(16)] if t == "AC" else [True] * 16)
                               for t in TRACKS}
    return {"version": 1, "bpm": 104, "swing": 62, "variation": "AB", "accent": 0.4,
            "patterns": [pattern(0), pattern(1)], "alt": {"LT": True, "CP": True}}


class ExportMidi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kelvane-midi-export-")
        cls.home = os.path.join(cls.work, "home")
        os.makedirs(cls.home)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def cli_midi(self, song_path, name, *length):
        out = os.path.join(self.work, name)
        subprocess.run([options.program, "render", "--song", song_path, *length, "-o", out], check=True,
                       capture_output=True)
        return read_bytes(out)

    def export(self, run, path, screenshot=None):
        """File ▸ Export MIDI… to `path` with the dialog's length as it stands; waits for the report."""
        start = len(run.app.stderr())
        run.app.focus_main_window()
        run.app.press_keys("ctrl+shift+e")
        run.choose("Export MIDI", path, screenshot=screenshot)
        wait_until(lambda: "Export MIDI: wrote" in run.app.stderr()[start:], timeout=20, what="the export's report")
        return re.search(r"Export MIDI: (wrote [^\n]*)", run.app.stderr()[start:]).group(1)

    def test_the_windows_export_is_the_command_lines_file(self):
        song = os.path.join(self.work, "dense.json")
        write_json(song, dense_song())
        run = ProgramRun(options.program, display, self.home, options.artifacts)
        try:
            # The menu item, under Export Audio.
            run.app.focus_main_window()
            run.app.press_keys("F10", "Right")
            time.sleep(0.5)
            run.app.screenshot(os.path.join(options.artifacts, "file-menu-export-midi.png"))
            run.app.press_keys("Escape", "Escape")

            run.keys("ctrl+o")
            run.choose("Open Song", song)
            wait_until(lambda: run.native()["song"]["bpm"] == 104, timeout=10, what="the song to be opened")
            run.session.find('button[aria-label="START / STOP"]').click()  # it exports while playing

            # A name that is no MIDI file is refused over the dialog, which stays open.
            run.app.press_keys("ctrl+shift+e")
            run.focus("Export MIDI")
            run.type_location(os.path.join(self.work, "dense.wav"), saving=True)
            run.app.press_keys("Return")
            run.focus("Export MIDI: Not Like This")
            time.sleep(0.3)
            run.app.screenshot(os.path.join(options.artifacts, "export-midi-refused.png"))
            run.app.press_keys("Return")
            run.gone("Export MIDI: Not Like This")
            run.focus("Export MIDI")
            run.app.press_keys("Escape")
            run.gone("Export MIDI")
            self.assertIn("The MIDI was not exported: the file's name must end in .mid or .midi", run.app.stderr())

            exported = os.path.join(self.work, "dense.mid")
            report = self.export(run, exported, screenshot=os.path.join(options.artifacts, "export-midi-dialog.png"))
            time.sleep(0.5)
            run.app.screenshot(os.path.join(options.artifacts, "export-midi-report.png"))
            self.assertEqual(report, f"wrote {exported} (MIDI, 32 steps, 352 notes at 104 bpm)")
            self.assertTrue(run.native()["running"], "the transport stopped for the export")
            self.assertEqual(read_bytes(exported), self.cli_midi(song, "dense-cli.mid", "--bars", "2"))

            # The live song after an edit in the panel: the command line given that same song.
            run.session.find('button[aria-label="START / STOP"]').click()
            run.session.find('button[aria-label="Step 3"]').click()
            edited = run.native()["song"]
            self.assertNotEqual(edited["patterns"], dense_song()["patterns"], "the step did not change the song")
            live = os.path.join(self.work, "live.json")
            write_json(live, edited)
            edited_export = os.path.join(self.work, "edited.mid")
            self.export(run, edited_export)
            self.assertEqual(read_bytes(edited_export), self.cli_midi(live, "live-cli.mid", "--bars", "2"))
            self.assertNotEqual(read_bytes(edited_export), read_bytes(exported))
            run.keys("ctrl+q")
            self.assertEqual(run.app.wait_exit(), 0, run.app.stderr())
        finally:
            run.close()


def drum_file(path):
    """Made byte by byte, 96 ticks a quarter note at 150 bpm: bass drum on step 1 (velocity 127),
    snare on 5, a note no voice plays on 3, a low conga on step 2 of bar 2, one note off the grid."""
    step = 24
    notes = [(0, 36, 127), (2 * step, 60, 100), (4 * step, 38, 100), (5, 42, 100), (17 * step, 64, 100)]
    events, last = b"\x00\xff\x51\x03" + (400000).to_bytes(3, "big"), 0
    for tick, note, velocity in sorted(notes):
        delta = tick - last
        last = tick
        quantity = bytes([0x80 | (delta >> 7), delta & 0x7F]) if delta > 127 else bytes([delta])
        events += quantity + bytes([0x99, note, velocity])
    events += b"\x00\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(events)) + events)


def steps(song, pattern, track):
    return [i for i, on in enumerate(song["patterns"][pattern][track]) if on]


class ImportMidi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kelvane-midi-import-")
        cls.home = os.path.join(cls.work, "home")
        os.makedirs(cls.home)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def import_file(self, run, path):
        run.app.focus_main_window()
        run.app.press_keys("ctrl+i")
        run.focus("Import MIDI")
        run.type_location(path, saving=False)
        run.app.press_keys("Return")
        run.gone("Import MIDI")

    def test_a_files_drums_become_the_patterns_and_the_knobs_stay(self):
        beat = os.path.join(self.work, "beat.mid")
        drum_file(beat)
        not_midi = os.path.join(self.work, "notes.mid")
        with open(not_midi, "w") as f:
            f.write("these are not notes\n")
        run = ProgramRun(options.program, display, self.home, options.artifacts)
        try:
            before = run.native()["song"]
            self.import_file(run, not_midi)
            run.focus("The MIDI file was not imported")
            time.sleep(0.3)
            run.app.screenshot(os.path.join(options.artifacts, "import-midi-refused.png"))
            run.app.press_keys("Return")
            run.gone("The MIDI file was not imported")
            self.assertIn("this is not a MIDI file: a Standard MIDI File begins with \"MThd\"", run.app.stderr())
            self.assertEqual(run.native()["song"], before)

            start = len(run.app.stderr())
            self.import_file(run, beat)
            wait_until(lambda: run.native()["song"]["bpm"] == 150, timeout=10, what="the import")
            song = run.native()["song"]
            self.assertEqual((steps(song, 0, "BD"), steps(song, 0, "SD"), steps(song, 0, "AC")), ([0], [4], [0]))
            self.assertEqual(steps(song, 0, "CH"), [], "the note off the grid")
            self.assertEqual((steps(song, 1, "LT"), song["alt"].get("LT"), song["variation"]), ([1], True, "AB"))
            self.assertEqual(song["kit"], before["kit"], "the knobs changed")
            wait_until(lambda: "beat.mid imported" in run.app.stderr()[start:], timeout=10, what="the message")
            said = run.app.stderr()[start:]
            self.assertIn("beat.mid imported: 3 notes on steps, variation AB. 1 note that no voice plays left out "
                          "(note number 60); 1 note off the sixteenth-note grid left out.", said)
            wait_until(lambda: run.app.main_window().title == "KELVANE •", timeout=10, what="the title")
            # The panel shows the imported pattern A: its bass drum on step 1 only.
            run.session.find('button[aria-label="START / STOP"]').click()
            time.sleep(1)
            run.app.screenshot(os.path.join(options.artifacts, "import-midi.png"))
            run.session.find('button[aria-label="START / STOP"]').click()
            run.keys("ctrl+q")
            self.assertEqual(run.app.wait_exit(), 0, run.app.stderr())
        finally:
            run.close()


def configure(parsed, shared_display):
    global options, display
    options, display = parsed, shared_display


if __name__ == "__main__":
    run_gui_tests([ExportMidi, ImportMidi], configure)
