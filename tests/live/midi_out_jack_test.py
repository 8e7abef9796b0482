"""MIDI out, end to end: the real `kelvane play --midi-out "KELVANE out"` on a JACK server (dummy
back end) and a test client recording what "KELVANE out" sends, and KELVANE's audio, on the same
frame clock.

- Transport: Song Position Pointer 0, then Start, then 24 clocks a quarter note at the song's
  tempo, with no drift against the frame clock; each clock within two JACK periods of its place
  on that grid, away from the server's xruns (RtMidi's JACK output puts every message at the start
  of the cycle after it was handed over: no clock comes closer to its time than a period allows).
  A run the machine starved (xruns all through it) is run again, up to three times.
- Notes: for four bars of a song under "AB" the note-ons are the steps' notes, step by step
  (counted in clocks), with velocity 127 on accented steps and 100 on the others, on channel 10,
  each with its note-off one step (six clocks) later.
- Alignment: a step's note-on leaves at its sound's time: the first note-on and the first sound
  heard come within one period and 2 ms of each other.
- Stop: the steps already scheduled when the run stops still sound, and they are sent whole (six
  clocks and their notes); Stop comes last.

usage: midi_out_jack_test.py KELVANE_PROGRAM WORKDIR
"""
import json
import os
import subprocess
import sys

import jack
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from jack_server import (FrameCount, JackServer, STARVED, again_while_starved, connect, end_program,  # noqa: E402
                         end_with_parent, kelvane_ports, wait_for)

RATE, PERIOD, BPM = 48000, 256, 120
CLOCK_FRAMES = RATE * 60 / BPM / 24   # 1000 frames
BARS = 4
TRACKS = ["AC", "BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB", "CY", "OH", "CH"]
NOTE_OF = {"BD": 36, "SD": 38, "LT": 43, "MT": 47, "HT": 50, "RS": 37, "CP": 39, "CB": 56, "CY": 49, "OH": 46,
           "CH": 42}


def song():
    a = {t: [False] * 16 for t in TRACKS}
    b = {t: [False] * 16 for t in TRACKS}
    for s in (0, 4, 8, 12):
        a["BD"][s] = True
    for s in (4, 12):
        a["SD"][s] = True
    a["AC"][12] = True
    for s in range(0, 16, 2):
        a["CH"][s] = True
    b["CY"][0] = b["AC"][0] = True
    b["LT"][2] = b["MT"][6] = b["HT"][10] = b["RS"][3] = b["CP"][7] = b["CB"][9] = b["OH"][14] = True
    b["BD"][0] = b["BD"][8] = True
    return {"bpm": BPM, "accent": 0.5, "variation": "AB", "patterns": [a, b]}


def expected_notes(s):
    notes = []
    for step in range(16 * BARS):
        pattern = s["patterns"][(step // 16) % 2]
        i = step % 16
        for track in TRACKS[1:]:
            if pattern[track][i]:
                notes.append((step, NOTE_OF[track], 127 if pattern["AC"][i] else 100))
    return sorted(notes)


def main():
    return again_while_starved(run_once)


def run_once():
    program, workdir = sys.argv[1], sys.argv[2]
    os.makedirs(workdir, exist_ok=True)
    song_path = os.path.join(workdir, "midi_out_song.json")
    the_song = song()
    with open(song_path, "w") as f:
        json.dump(the_song, f)

    with JackServer(period=PERIOD) as server:
        client = jack.Client("kelvane-midi-out-test", servername=server.name, no_start_server=True)
        midi_in = client.midi_inports.register("recorded")
        audio_in = client.inports.register("heard")
        events, clocks_after_start = [], [0]
        recording = np.zeros(40 * RATE, dtype=np.float32)
        state = {"audio_from": None}
        count = FrameCount(client)
        xruns = count.xruns

        @client.set_process_callback
        def process(frames):
            at = count.cycle_start()
            if at + frames <= recording.size:
                recording[at:at + frames] = audio_in.get_array()
            for offset, data in midi_in.incoming_midi_events():
                message = bytes(data)
                events.append((at + offset, message))
                if message == b"\xfa":
                    clocks_after_start[0] = 0
                elif message == b"\xf8":
                    clocks_after_start[0] += 1

        with client:
            # KELVANE connects its output to the recorder itself, before its run begins.
            play = subprocess.Popen([program, "play", "--song", song_path, "--seconds", "120",
                                     "--midi-out", midi_in.name], env=server.env(),
                                    stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True, preexec_fn=end_with_parent)
            try:
                audio, _ = wait_for("KELVANE's audio", lambda: kelvane_ports(client, midi_in=False), 60)
                connect(client, audio[0], audio_in)
                state["audio_from"] = count.now()
                # The run is stopped in the middle of a step.
                wait_for("the clocks of the bars", lambda: any(e[1] == b"\xfa" for e in events)
                         and clocks_after_start[0] >= 24 * 4 * (BARS + 1) + 9, 120)
            finally:
                end_program(play)
    return judge(events, recording, the_song, state["audio_from"] + RATE // 10, xruns)


def judge(events, recording, the_song, audio_from, xruns):
    failures = []
    starts = [i for i, (_, m) in enumerate(events) if m == b"\xfa"]
    if not starts:
        print("FAIL: no Start")
        return 1
    start = starts[0]
    if start == 0 or events[start - 1][1] != b"\xf2\x00\x00":
        failures.append("Start was not preceded by Song Position Pointer 0")
    after = events[start + 1:]
    if os.environ.get("KELVANE_TEST_VERBOSE"):
        print("around Start:", [(f - events[start][0], m.hex()) for f, m in events[max(0, start - 8):start + 12]])
    clocks = np.array([f for f, m in after if m == b"\xf8"])
    # A cycle the server skips (an xrun, on a busy machine) skips audio too: KELVANE's clock, which
    # follows the audio, then stands that much later on the frame clock. The grid is judged between
    # xruns, the longest stretch for drift. The server tells of an xrun a little after it (the
    # cycles before it already ran late), and KELVANE's clock eases back onto the audio clock over
    # a second or two rather than jumping: the clocks from half a second before an xrun to two and
    # a half seconds after it are left out, as in the clock-in test.
    print(f"{len(xruns)} xruns")
    cuts = sorted(x for x in xruns if clocks[0] < x < clocks[-1])
    edges = [0] + [int(np.searchsorted(clocks, x)) for x in cuts] + [len(clocks)]
    worst, stretches = 0.0, []
    for lo, hi in zip(edges, edges[1:]):
        index = np.array([i for i in range(lo, hi)
                          if not any(x - RATE // 2 <= clocks[i] <= x + 5 * RATE // 2 for x in xruns)])
        if index.size < 24:
            continue
        slope, intercept = np.polyfit(index, clocks[index], 1)
        worst = max(worst, float(np.abs(clocks[index] - (slope * index + intercept)).max()))
        stretches.append((index.size, slope))
    if not stretches:
        print(f"no stretch of clocks away from the {len(xruns)} xruns: the machine was too busy to judge this run")
        return STARVED
    length, slope = max(stretches)
    intervals = np.diff(clocks)
    print(f"clock out: {len(clocks)} clocks; over the longest stretch without an xrun ({length} clocks) "
          f"{slope:.3f} frames apart on average (expected {CLOCK_FRAMES:.3f}); off the fitted grid by at most "
          f"{worst / RATE * 1000:.3f} ms; intervals {np.median(intervals) / RATE * 1000:.3f} ms median, "
          f"standard deviation {intervals.std() / RATE * 1000:.3f} ms")
    if abs(slope - CLOCK_FRAMES) > CLOCK_FRAMES * 1e-3:
        failures.append(f"the clock runs at {slope:.3f} frames per clock, not {CLOCK_FRAMES}")
    if worst > 2 * PERIOD:
        failures.append("a clock is off its grid by more than two periods")

    # Notes by the step they fall in, from the first clock on, six clocks a step (an xrun moves
    # the later ones a period, a twenty-third of a step, on the frame clock).
    def step_of(frame):
        return int(round((frame - clocks[0]) / (6 * CLOCK_FRAMES)))

    got, offs = [], []
    for frame, m in after:
        if len(m) == 3 and m[0] == 0x99 and m[2] > 0:
            got.append((step_of(frame), m[1], m[2], frame))
        elif len(m) == 3 and m[0] in (0x89, 0x99):
            offs.append((step_of(frame), m[1]))
        elif len(m) == 3 and m[0] & 0xF0 in (0x80, 0x90):
            failures.append(f"a note on another channel than 10: {m.hex()}")
    # Events of cycles around an xrun may never reach the recorder: those steps are not judged.
    def disturbed(step):
        frame = clocks[0] + step * 6 * CLOCK_FRAMES
        return any(x - RATE // 2 <= frame <= x + RATE // 2 for x in xruns)

    got_notes = sorted((s, n, v) for s, n, v, _ in got if s < 16 * BARS and not disturbed(s))
    want = [note for note in expected_notes(the_song) if not disturbed(note[0])]
    if got_notes != want:
        missing = sorted(set(want) - set(got_notes))[:5]
        extra = sorted(set(got_notes) - set(want))[:5]
        failures.append(f"the notes differ from the song's steps: missing {missing}, extra {extra}")
    print(f"notes out: {len(got_notes)} note-ons in {BARS} bars, {len(want)} expected "
          f"({len(expected_notes(the_song)) - len(want)} left out around xruns)")
    if len(want) < len(expected_notes(the_song)) // 2:
        failures.append("too many xruns for the notes to say anything")
    ons = sorted((s, n) for s, n, _, _ in got if s < 16 * BARS - 1 and not disturbed(s) and not disturbed(s + 1))
    off_set = sorted((s - 1, n) for s, n in offs if 0 < s <= 16 * BARS - 1 and not disturbed(s) and not disturbed(s - 1))
    if ons != off_set:
        failures.append("a note-off is not one step after its note-on")

    # A note-on against its sound: the first after the recording of the audio began whose step
    # follows 60 ms of quiet.
    quiet = RATE * 6 // 100
    gaps = []
    for _, _, _, frame in got:
        if frame < audio_from or frame + RATE // 10 > recording.size or any(abs(x - frame) < RATE for x in xruns):
            continue
        if np.abs(recording[frame - quiet - PERIOD:frame - PERIOD]).max() > 0.005:
            continue
        loud = np.flatnonzero(np.abs(recording[frame - PERIOD:frame + RATE // 20]) > 0.01)
        if loud.size:
            gaps.append((frame - (frame - PERIOD + int(loud[0]))) / RATE * 1000)
    if gaps:
        print(f"note-ons leave {np.median(gaps):.2f} ms after their sound is heard (median of {len(gaps)}, "
              f"{min(gaps):.2f} to {max(gaps):.2f})")
        if max(abs(g) for g in gaps) > PERIOD / RATE * 1000 + 2:
            failures.append("a note-on is more than a period and 2 ms off its sound")
    else:
        failures.append("no note-on with its sound alone to compare")

    # Ctrl+C stops the run; the steps already scheduled still sound, and so they are sent whole (all
    # six clocks and every note of each), and Stop comes after them, last of all.
    if not after or after[-1][1] != b"\xfc":
        failures.append("the run's last message is not a Stop")
    # (Around an xrun JACK itself may lose a message, or bring one twice: such a run cannot be counted.)
    lost = int(np.count_nonzero(np.diff(clocks) > 1.5 * CLOCK_FRAMES))
    if lost or xruns:
        print(f"{len(clocks)} clocks after Start, {lost} lost on the way, {len(xruns)} xruns: "
              "the last step is not counted")
    else:
        print(f"{len(clocks)} clocks after Start, the last step's {'whole' if len(clocks) % 6 == 0 else 'cut short'}")
        if len(clocks) % 6:
            failures.append(f"the run ends with {len(clocks) % 6} of a step's 6 clocks: "
                            "a scheduled step was cut at Stop")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
