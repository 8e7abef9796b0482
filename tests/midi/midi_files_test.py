"""`kelvane render -o FILE.mid` read back with mido, a reader of our own making in no part: the
tracks, the tempo, the notes with their times in ticks, velocities and channel, for the
demonstration song and for a dense swung AB song; and the command's refusals.

    /usr/bin/python3 midi_files_test.py --program build/release/kelvane
"""

import argparse
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

import mido

PROGRAM = None
TRACKS = ["AC", "BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB", "CY", "OH", "CH"]
INSTRUMENTS = TRACKS[1:]
# The General MIDI drum each voice is written as.
NOTE = {"BD": 36, "SD": 38, "LT": 43, "MT": 47, "HT": 50, "RS": 37, "CP": 39, "CB": 56, "CY": 49, "OH": 46,
        "CH": 42, "LC": 64, "MC": 63, "HC": 62, "CL": 75, "MA": 70}
PER_QUARTER = 1200
PER_STEP = PER_QUARTER // 4


def render(*args, check=True):
    result = subprocess.run([PROGRAM, "render", *args], capture_output=True)
    if check and result.returncode != 0:
        raise AssertionError(f"render {' '.join(args)} failed: {result.stderr.decode()}")
    return result


def events(path):
    """Track 1's messages with their absolute ticks, as (tick, type, note, velocity, channel)."""
    tick, found = 0, []
    for message in mido.MidiFile(path).tracks[1]:
        tick += message.time
        if message.type in ("note_on", "note_off"):
            found.append((tick, message.type, message.note, message.velocity, message.channel))
    return found


def expected_notes(steps, bars, swing_ticks, accented, voice_of=lambda code: code):
    """Note ons and offs the song's steps play: `steps(bar, step)` the instruments set there."""
    def place(count):
        return count * PER_STEP + (swing_ticks if count % 2 == 1 else 0)
    notes = []
    for count in range(bars * 16):
        bar, step = divmod(count, 16)
        for code in steps(bar, step):
            velocity = 127 if accented(bar, step) else 100
            notes.append((place(count), place(count + 1), NOTE[voice_of(code)], velocity))
    return sorted(notes)


def notes_in(path):
    """(on tick, off tick, note, velocity) of every note of track 1, each off paired with its on."""
    sounding, notes = {}, []
    for tick, kind, note, velocity, channel in events(path):
        assert channel == 9, f"a note on channel {channel + 1}, not 10"
        if kind == "note_on" and velocity > 0:
            assert note not in sounding, f"note {note} begins again at {tick} before it ended"
            sounding[note] = (tick, velocity)
        else:
            on, velocity = sounding.pop(note)
            notes.append((on, tick, note, velocity))
    assert not sounding, f"notes never ended: {sounding}"
    return sorted(notes)


class MidiFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kelvane-midi-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def file(self, name, value=None):
        path = os.path.join(self.work, name)
        if value is not None:
            with open(path, "w") as f:
                json.dump(value, f)
        return path

    def check_header(self, path, bpm, bars):
        midi = mido.MidiFile(path)
        self.assertEqual((midi.type, midi.ticks_per_beat, len(midi.tracks)), (1, PER_QUARTER, 2))
        meta = [m for m in midi.tracks[0] if m.is_meta]
        self.assertEqual([m.type for m in meta], ["track_name", "time_signature", "set_tempo", "end_of_track"])
        self.assertEqual(meta[0].name, "KELVANE")
        self.assertEqual((meta[1].numerator, meta[1].denominator), (4, 4))
        self.assertEqual(meta[2].tempo, round(60e6 / bpm))
        self.assertAlmostEqual(mido.tempo2bpm(meta[2].tempo), bpm, places=3)
        # Both tracks last the bars asked for.
        for track in midi.tracks:
            self.assertEqual(sum(m.time for m in track), bars * 16 * PER_STEP)
        # The tempo is held in whole microseconds a quarter note.
        self.assertAlmostEqual(midi.length, bars * 16 * 15 / bpm, delta=bars * 4 * 0.5e-6)

    def test_the_demonstration_song(self):
        out = self.file("demo.mid")
        result = render("--demo", "--bars", "2", "-o", out)
        self.assertIn(f"wrote {out} (MIDI, 32 steps, 32 notes at 120 bpm)", result.stderr.decode())
        self.check_header(out, 120, 2)
        demo = {"BD": (0, 6, 8, 10), "SD": (4, 12), "CH": (0, 2, 4, 6, 8, 10, 12), "OH": (14,), "CP": (12,),
                "CB": (7,)}
        steps = lambda bar, step: [code for code in INSTRUMENTS if step in demo.get(code, ())]
        self.assertEqual(notes_in(out), expected_notes(steps, 2, 0, lambda bar, step: step in (0, 8)))
        # The same song from a file: the same bytes, by extension or by --format.
        song = self.file("demo.json")
        with open(song, "w") as f:
            f.write(subprocess.run([PROGRAM, "song", "--demo"], capture_output=True, check=True).stdout.decode())
        render("--song", song, "--bars", "2", "--format", "mid", "-o", self.file("demo.bin"))
        with open(out, "rb") as a, open(self.file("demo.bin"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_a_dense_swung_ab_song_with_accents_and_alternate_voices(self):
        # Every instrument on every step of both patterns; A accents its even steps, B its odd
        # ones; LT and CP play their alternates; swing 66 puts steps 2, 4, ... 96 ticks late.
        every = [True] * 16
        pattern = lambda accents: {t: ([i % 2 == accents for i in range(16)] if t == "AC" else every) for t in TRACKS}
        song = {"bpm": 97, "swing": 66, "variation": "AB", "accent": 0.3, "patterns": [pattern(0), pattern(1)],
                "alt": {"LT": True, "CP": True}}
        out = self.file("dense.mid")
        render("--song", self.file("dense.json", song), "--bars", "4", "-o", out)
        self.check_header(out, 97, 4)
        alternate = {"LT": "LC", "CP": "MA"}
        expected = expected_notes(lambda bar, step: INSTRUMENTS, 4, 96, lambda bar, step: step % 2 == bar % 2,
                                  lambda code: alternate.get(code, code))
        self.assertEqual(notes_in(out), expected)
        self.assertEqual(len(expected), 4 * 16 * 11)
        # Offs come before the ons at the same tick, so no note of a step overlaps the next.
        ticks = [(tick, kind == "note_on") for tick, kind, *_ in events(out)]
        self.assertEqual(ticks, sorted(ticks))

    def test_swing_variation_and_length_follow_the_song(self):
        # At 54 % the swung steps are 24 ticks late; "B" plays pattern B; --seconds 1 at 120 bpm
        # holds the eight steps that start before 1 s, one cycle without --bars.
        rows = lambda on: {t: [t == "RS" and i in on for i in range(16)] for t in TRACKS}
        cases = [({"swing": 54, "variation": "B", "patterns": [rows({0}), rows({1, 2})]}, ["--bars", "1"],
                  [(1 * PER_STEP + 24, 2 * PER_STEP, 37, 100), (2 * PER_STEP, 3 * PER_STEP + 24, 37, 100)]),
                 ({"patterns": [rows({0, 7, 8}), rows({})]}, ["--seconds", "1"],
                  [(0, PER_STEP, 37, 100), (7 * PER_STEP, 8 * PER_STEP, 37, 100)]),
                 ({"variation": "AB", "patterns": [rows({0}), rows({15})]}, [],
                  [(0, PER_STEP, 37, 100), (31 * PER_STEP, 32 * PER_STEP, 37, 100)])]
        for song, length, expected in cases:
            with self.subTest(song=song, length=length):
                out = self.file("case.mid")
                render("--song", self.file("case.json", song), *length, "-o", out)
                self.assertEqual(notes_in(out), expected)

    def test_refusals_say_why_and_leave_the_earlier_file(self):
        song = self.file("plain.json", {"patterns": [{t: [True] + [False] * 15 for t in TRACKS}]})
        earlier = self.file("earlier.mid")
        with open(earlier, "wb") as f:
            f.write(b"earlier")
        folder = self.file("folder.mid")
        os.makedirs(folder, exist_ok=True)
        read_only = self.file("read-only.mid")
        with open(read_only, "wb") as f:
            f.write(b"kept")
        os.chmod(read_only, stat.S_IRUSR)
        no_row = {"patterns": [{"AC": [False] * 16}]}
        cases = [
            (["--events", self.file("notes.json", [{"voice": "BD", "time": 0}]), "-o", earlier],
             "a note list cannot be written as a MIDI file"),
            (["--song", song, "--rate", "44100", "-o", earlier], "--rate means nothing for a MIDI file"),
            (["--song", song, "--bits", "16", "-o", earlier], "--bits means nothing for a MIDI file"),
            (["--song", song, "--tail", "1", "-o", earlier], "--tail means nothing for a MIDI file"),
            (["--song", song, "--stems", self.work, "-o", earlier], "--stems means nothing for a MIDI file"),
            (["--song", self.file("no-row.json", no_row), "-o", earlier], "pattern A has no BD row"),
            (["--song", self.file("slow.json", {"bpm": 3}), "-o", earlier], "too slow for a MIDI file"),
            (["--song", song, "--bars", "60000", "-o", earlier], "at most 55924 bars"),
            (["--song", song, "-o", folder], "it is a folder"),
            (["--song", song, "-o", read_only], "the file is read-only"),
            (["--song", song, "-o", song, "--format", "mid"], "that this command reads"),
            (["--song", song, "--stems", self.work, "--format", "mid"], "a MIDI file holds them all"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                result = render(*args, check=False)
                self.assertEqual(result.returncode, 1)
                self.assertIn(said, result.stderr.decode())
                self.assertNotIn("Traceback", result.stderr.decode())
        with open(earlier, "rb") as f:
            self.assertEqual(f.read(), b"earlier")
        self.assertEqual(sorted(os.listdir(self.work)).count("earlier.mid"), 1)
        self.assertFalse([n for n in os.listdir(self.work) if "partial" in n], "a partial file was left behind")

    def test_a_replaced_file_keeps_its_permissions_and_standard_output_gets_the_same_bytes(self):
        out = self.file("kept.mid")
        with open(out, "wb") as f:
            f.write(b"old")
        os.chmod(out, 0o640)
        render("--demo", "-o", out)
        self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o640)
        piped = render("--demo", "--format", "midi", "-o", "-").stdout
        with open(out, "rb") as f:
            self.assertEqual(f.read(), piped)
        self.assertEqual(mido.MidiFile(out).tracks[0].name, "KELVANE")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    options, rest = parser.parse_known_args()
    PROGRAM = options.program
    unittest.main(argv=[sys.argv[0], *rest])
