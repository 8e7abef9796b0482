"""`kelvane song --from-midi FILE` on files mido writes (and a few made byte by byte): notes on
the sixteenth grid of two bars become patterns A and B, accents, alternate voices, tempo and
swing come across; what fits nowhere is counted and left out; what is no MIDI file is refused.

    /usr/bin/python3 midi_import_test.py --program build/release/kelvane
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import mido

PROGRAM = None
TRACKS = ["AC", "BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB", "CY", "OH", "CH"]


def song_from(path):
    result = subprocess.run([PROGRAM, "song", "--from-midi", path], capture_output=True)
    return result.returncode, (json.loads(result.stdout) if result.returncode == 0 else result.stdout), \
        result.stderr.decode()


def steps(song, pattern, track):
    return [i for i, on in enumerate(song["patterns"][pattern][track]) if on]


def drum_file(path, notes, per_quarter=96, tempo=None, file_type=1, extra=()):
    """(tick, note, velocity[, channel]) on one track; a tempo track first when file_type is 1."""
    midi = mido.MidiFile(type=file_type, ticks_per_beat=per_quarter)
    messages = []
    if tempo:
        messages.append((0, mido.MetaMessage("set_tempo", tempo=tempo)))
    for tick, note, velocity, *channel in notes:
        channel = channel[0] if channel else 9
        messages.append((tick, mido.Message("note_on", note=note, velocity=velocity, channel=channel)))
        messages.append((tick + per_quarter // 8, mido.Message("note_off", note=note, velocity=0, channel=channel)))
    messages.extend(extra)
    messages.sort(key=lambda m: m[0])
    track, last = mido.MidiTrack(), 0
    for tick, message in messages:
        track.append(message.copy(time=tick - last))
        last = tick
    midi.tracks.append(track)
    midi.save(path)


class FromMidi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kelvane-midi-import-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, name)

    def test_notes_on_the_grid_fill_two_patterns_and_the_rest_is_counted(self):
        step = 96 // 4
        notes = [(0, 36, 127), (4 * step, 38, 100), (4 * step, 42, 118), (6 * step, 36, 117),  # bar 1
                 (16 * step, 64, 100), (31 * step, 43, 100),  # bar 2: a low conga, then LT's own voice
                 (32 * step, 36, 100),  # bar 3
                 (13, 36, 100),  # off the grid
                 (2 * step, 60, 100), (3 * step, 61, 100),  # no voice plays these
                 (5 * step, 36, 100, 0)]  # channel 1
        drum_file(self.path("beat.mid"), notes, tempo=400000)
        status, song, said = song_from(self.path("beat.mid"))
        self.assertEqual(status, 0, said)
        self.assertEqual((song["bpm"], song["variation"], song["swing"]), (150, "AB", 50))
        self.assertEqual(steps(song, 0, "BD"), [0, 6])
        self.assertEqual(steps(song, 0, "SD"), [4])
        self.assertEqual(steps(song, 0, "CH"), [4])
        self.assertEqual(steps(song, 0, "AC"), [0, 4])  # 127 and 118 accent; 117 does not
        self.assertEqual(steps(song, 1, "LT"), [0])
        self.assertEqual(song["alt"]["LT"], True)
        for track in TRACKS:
            if track != "LT":
                self.assertEqual(steps(song, 1, track), [], track)
        for line in ["1 note not on channel 10", "2 notes that no voice plays left out (note numbers 60, 61)",
                     "1 note off the sixteenth-note grid", "1 note after the second bar",
                     "1 note left out for playing the other voice of an instrument",
                     "5 notes on steps, variation AB, 150 bpm"]:
            self.assertIn(line, said)

    def test_a_rendered_song_comes_back_whole_swing_and_all(self):
        # The notes of a swung AB song, written by `kelvane render` and read again.
        rows = lambda on: {t: [i in on.get(t, ()) for i in range(16)] for t in TRACKS}
        song = {"bpm": 97.5, "swing": 62, "variation": "AB", "alt": {"CP": True},
                "patterns": [rows({"AC": (0, 3), "BD": (0, 1, 2, 3), "CP": (3, 9), "OH": (14,)}),
                             rows({"CH": tuple(range(16)), "AC": (15,)})]}
        with open(self.path("swung.json"), "w") as f:
            json.dump(song, f)
        subprocess.run([PROGRAM, "render", "--song", self.path("swung.json"), "--bars", "2", "-o",
                        self.path("swung.mid")], check=True, capture_output=True)
        status, back, said = song_from(self.path("swung.mid"))
        self.assertEqual(status, 0, said)
        self.assertNotIn("warning", said)
        expected = json.loads(subprocess.run([PROGRAM, "song", "--song", self.path("swung.json")], check=True,
                                             capture_output=True).stdout)
        self.assertEqual(back, expected)

    def test_running_status_type_0_and_other_chunks_are_read(self):
        # Note-ons in running status (velocity 0 as their offs), an unknown chunk before the track.
        events = bytes([0x00, 0x99, 36, 120, 0x0C, 36, 0, 0x0C, 42, 100, 0x0C, 42, 0, 0x00, 0xFF, 0x2F, 0x00])
        data = (b"MThd" + struct.pack(">IHHH", 6, 0, 1, 48) + b"XFIH" + struct.pack(">I", 3) + b"abc" +
                b"MTrk" + struct.pack(">I", len(events)) + events)
        with open(self.path("running.mid"), "wb") as f:
            f.write(data)
        status, song, said = song_from(self.path("running.mid"))
        self.assertEqual(status, 0, said)
        self.assertEqual((steps(song, 0, "BD"), steps(song, 0, "CH"), steps(song, 0, "AC")), ([0], [2], [0]))
        self.assertEqual((song["bpm"], song["variation"]), (120, "A"))

    def test_what_is_no_midi_file_is_refused_saying_what_is_wrong(self):
        header = lambda fmt=1, tracks=1, division=96: b"MThd" + struct.pack(">IHHH", 6, fmt, tracks, division)
        track = lambda body: b"MTrk" + struct.pack(">I", len(body)) + body
        cases = [
            (b"hello", "this is not a MIDI file"),
            (b"", "is empty or blank: this is not a MIDI file"),
            (b"MThd\x00\x00\x00\x06\x00\x01", "the file, byte 10: it ends in the middle of an event"),
            (header(division=0xE250) + track(b"\x00\xff\x2f\x00"), "SMPTE frames"),
            (header(division=0), "0 ticks a quarter note"),
            (header(fmt=3) + track(b""), "its format is 3"),
            (header() + b"MTrk" + struct.pack(">I", 1000) + b"\x00\x99", "runs past the end of the file"),
            (header() + track(b"\x00\x99\x24"), "track 1, byte 3: it ends in the middle of an event"),
            (header() + track(b"\x00\x24\x40"), "a data byte where an event should begin"),
            (header() + track(b"\x00\x99\x24\x99"), "a status byte where a data byte should be"),
            (header() + track(b"\xff\xff\xff\xff\x7f"), "runs past four bytes"),
            (header() + track(b"\x00\xff\x03\xff\xff\x7f"), "it ends inside an event of 2097151 bytes"),
            (header() + track(b"\x00\xf8"), "a system message that has no place in a file"),
            (header(tracks=0), "the file holds no track"),
            # A bass drum over and over on the first step: a hostile file, refused before it takes memory.
            (header() + track(b"\x00\x99\x24\x64" + b"\x00\x24\x64" * (1 << 20)),
             "more than 1048576 drum notes in its first two bars"),
        ]
        for data, said in cases:
            with self.subTest(data=data):
                with open(self.path("bad.mid"), "wb") as f:
                    f.write(data)
                status, out, errors = song_from(self.path("bad.mid"))
                self.assertEqual(status, 1)
                self.assertEqual(out, b"", "a song was printed")
                self.assertIn("kelvane song: error: " + self.path("bad.mid"), errors)
                self.assertIn(said, errors)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    options, rest = parser.parse_known_args()
    PROGRAM = options.program
    unittest.main(argv=[sys.argv[0], *rest])
