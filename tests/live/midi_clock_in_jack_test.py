"""Clock in, end to end: the real `kelvane play --sync external` on a JACK server (dummy back end),
a test client sending MIDI clock, Start, Stop, Song Position Pointer and Continue into
"KELVANE in" at exact frames and recording KELVANE's audio on the same frame clock.

The song has a rim shot on every step, accented on step 9. The client sends Start and four bars
at 100 bpm, four at 140, Stop, a second of nothing, Song Position Pointer 8 (step 9), Continue
and a bar at 140, and then no more clocks.

- Every step sounds on its sixth clock: at a constant latency after it, within 1 ms, once the
  clock is locked (after the first four beats, and two beats after the jump; steps in the 2.5 s
  after an xrun, a busy machine's, are left out; a run with xruns or underruns is held to one
  JACK period instead, and if it fails, run again, three runs in all).
- Nothing sounds between Stop and Continue; after them the first step heard is the accented
  step 9.
- KELVANE reports the clock lost and its tempo at the end as 140 bpm.

usage: midi_clock_in_jack_test.py KELVANE_PROGRAM WORKDIR
"""
import json
import os
import re
import subprocess
import sys

import jack
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from jack_server import (FrameCount, JackServer, STARVED, again_while_starved, connect, end_program,  # noqa: E402
                         end_with_parent, kelvane_ports, wait_for)

RATE, PERIOD = 48000, 256
THRESHOLD = 0.02
TRACKS = ["AC", "BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB", "CY", "OH", "CH"]


def clock_frames(bpm, clocks, start):
    interval = RATE * 60 / bpm / 24
    return [int(round(start + i * interval)) for i in range(clocks)], start + clocks * interval


def plan(begin):
    """(frame, bytes) to send, and the frames of the clocks that play steps, with their step index."""
    events, steps = [(begin, b"\xfa")], []
    first, t = clock_frames(100, 4 * 96, begin + 1000)
    second, t = clock_frames(140, 4 * 96, t)
    played = first + second
    events += [(f, b"\xf8") for f in played]
    steps += [(f, i // 6) for i, f in enumerate(played) if i % 6 == 0]
    stop = int(t)
    events.append((stop, b"\xfc"))
    resume = stop + RATE
    events.append((resume, b"\xf2\x08\x00"))
    events.append((resume + 100, b"\xfb"))
    third, t = clock_frames(140, 96, resume + 1000)
    events += [(f, b"\xf8") for f in third]
    steps += [(f, 8 + i // 6) for i, f in enumerate(third) if i % 6 == 0]
    return events, steps, {"jump": second[0], "stop": stop, "resume": resume, "end": int(t)}


def main():
    return again_while_starved(run_once)


def run_once():
    program, workdir = sys.argv[1], sys.argv[2]
    os.makedirs(workdir, exist_ok=True)
    rows = {t: [False] * 16 for t in TRACKS}
    rows["RS"] = [True] * 16
    rows["AC"][8] = True
    song_path = os.path.join(workdir, "clock_in_song.json")
    with open(song_path, "w") as f:
        json.dump({"bpm": 120, "accent": 0.5, "variation": "A", "patterns": [rows, rows]}, f)

    with JackServer(period=PERIOD) as server:
        client = jack.Client("kelvane-clock-test", servername=server.name, no_start_server=True)
        out = client.midi_outports.register("clock")
        audio_in = client.inports.register("heard")
        recording = np.zeros(60 * RATE, dtype=np.float32)
        state = {"go": False, "plan": None, "next": 0, "recorded": 0}
        count = FrameCount(client)
        xruns = count.xruns

        @client.set_process_callback
        def process(frames):
            at = count.cycle_start()
            if at + frames <= recording.size:
                recording[at:at + frames] = audio_in.get_array()
                state["recorded"] = at + frames
            out.clear_buffer()
            if state["go"] and state["plan"] is None:
                state["plan"] = plan(at + RATE // 2)
            if state["plan"]:
                events = state["plan"][0]
                offset = 0
                while state["next"] < len(events) and events[state["next"]][0] < at + frames:
                    frame, data = events[state["next"]]
                    offset = min(frames - 1, max(offset, frame - at))
                    out.write_midi_event(offset, data)
                    state["next"] += 1

        with client:
            play = subprocess.Popen([program, "play", "--song", song_path, "--seconds", "120", "--sync", "external"],
                                    env=server.env(), stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True, preexec_fn=end_with_parent)
            try:
                audio, midi = wait_for("KELVANE's ports", lambda: kelvane_ports(client), 60)
                connect(client, audio[0], audio_in)
                connect(client, out, midi[0])
                state["go"] = True
                wait_for("the clock to be sent and the lost clock's time to pass",
                         lambda: state["plan"] and state["recorded"] > state["plan"][2]["end"] + RATE, 150)
            finally:
                err = end_program(play)
    return judge(recording, state["plan"], xruns, err)


def judge(recording, the_plan, xruns, err):
    _, steps, marks = the_plan
    failures = []

    def onset(frame):
        loud = np.flatnonzero(np.abs(recording[frame:frame + RATE // 20]) > THRESHOLD)
        return frame + int(loud[0]) if loud.size else None

    def level(start):
        return float(np.sqrt(np.mean(np.square(recording[start - 16:start + RATE // 20], dtype=np.float64))))

    locked = []
    for frame, step in steps:
        if frame < steps[0][0] + 4 * 24 * 1200 or marks["jump"] <= frame < marks["jump"] + 2 * 24 * 857:
            continue
        # An xrun moves KELVANE's audio clock against the frame clock; the clocks fitted before it
        # weigh on the fit for up to four beats.
        if marks["resume"] <= frame < marks["resume"] + 2 * 24 * 857 or any(
                x - RATE // 10 <= frame <= x + 5 * RATE // 2 for x in xruns):
            continue
        heard = onset(frame)
        if heard is None:
            failures.append(f"no sound after the step's clock at frame {frame}")
        else:
            locked.append(heard - frame)
    # A starved machine is told apart by the server's xruns and the program's own underruns: a clean
    # run is held to 1 ms; a run with either, to one JACK period (the grain of a message's stamp).
    underruns = re.search(r"(\d+) underruns", err)
    starved = bool(xruns) or (underruns is not None and int(underruns.group(1)) > 0)
    limit = PERIOD / RATE * 1000 if starved else 1.0
    print(f"{len(xruns)} xruns, {underruns.group(1) if underruns else '?'} underruns")
    if locked:
        spread = (max(locked) - min(locked)) / RATE * 1000
        print(f"clock in: {len(locked)} steps judged after lock, latency median {np.median(locked) / RATE * 1000:.2f} ms, "
              f"spread {spread:.3f} ms")
        if spread > limit:
            failures.append(f"steps spread over {spread:.3f} ms against their clocks (at most {limit:.2f} ms"
                            f"{' on a starved run' if starved else ''})")
    quiet = recording[marks["stop"] + RATE // 10:marks["resume"]]
    if np.abs(quiet).max() > THRESHOLD:
        failures.append("sound between Stop and Continue")
    after = [(f, s) for f, s in steps if f >= marks["resume"]]
    first = onset(after[0][0])
    second = onset(after[1][0])
    if first is None or second is None:
        failures.append("nothing heard after Continue")
    elif not level(first) > 1.3 * level(second):
        failures.append(f"the first step after Song Position Pointer 8 is not the accented step 9 "
                        f"(levels {level(first):.4f}, then {level(second):.4f})")
    if "MIDI clock lost" not in err:
        failures.append("no message that the clock was lost")
    tempo = re.search(r"MIDI clock in: \d+ clocks, the last at ([\d.]+) bpm", err)
    if not tempo or abs(float(tempo.group(1)) - 140) > 1:
        failures.append("the tempo at the end is not 140 bpm: " + (tempo.group(0) if tempo else "no report"))
    for failure in failures:
        print("FAIL:", failure)
    return (STARVED if starved else 1) if failures else 0


if __name__ == "__main__":
    sys.exit(main())
