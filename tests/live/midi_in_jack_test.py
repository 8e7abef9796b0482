"""MIDI in, end to end: the real `kelvane play` on a JACK server (dummy back end), a test client
that sends note-ons at chosen frames to "KELVANE in" and records KELVANE's audio output on the
same frame clock.

- Timing: 200 rim shots at known frames, at frame offsets spread over the JACK period; every one
  is heard, each at the same latency after the start of the cycle it was sent in (spread at most
  1 ms; on a run with xruns or underruns, a starved machine's, one JACK period, and a starved run
  that fails is run again, three runs in all); RtMidi tells no finer than that cycle.
- Level: velocity 100 sounds as loud as an unaccented step of the song, 127 as an accented one,
  64 softer than 100.

The song is a rim shot on step 1 and an accented one on step 3 at 30 bpm (8 s a bar); the notes
go into the silent rest of each bar, counted from the first step heard.

usage: midi_in_jack_test.py KELVANE_PROGRAM WORKDIR [PERIOD]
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

RATE = 48000
RIM_SHOT = 37
NOTES = 200
SPACING = int(0.06 * RATE)          # the rim shot is silent 60 ms after its onset
BAR = 8 * RATE                      # 30 bpm
WINDOW_START = 2 * RATE             # after the two steps of each bar
PER_BAR = int((7.5 * RATE - WINDOW_START) // SPACING)
THRESHOLD = 0.02
SECONDS_OF_RECORDING = 60


def song():
    rows = {code: [False] * 16 for code in ["AC", "BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB", "CY", "OH", "CH"]}
    rows["RS"][0] = rows["RS"][2] = True
    rows["AC"][2] = True
    empty = {code: [False] * 16 for code in rows}
    return {"bpm": 30, "accent": 0.6, "variation": "A", "patterns": [rows, empty]}


def main():
    return again_while_starved(run_once)


def run_once():
    program, workdir = sys.argv[1], sys.argv[2]
    period = int(sys.argv[3]) if len(sys.argv) > 3 else 256
    os.makedirs(workdir, exist_ok=True)
    song_path = os.path.join(workdir, "midi_in_song.json")
    with open(song_path, "w") as f:
        json.dump(song(), f)

    with JackServer(period=period) as server:
        client = jack.Client("kelvane-midi-test", servername=server.name, no_start_server=True)
        midi_out = client.midi_outports.register("notes")
        audio_in = client.inports.register("heard")
        recording = np.zeros(SECONDS_OF_RECORDING * RATE, dtype=np.float32)
        state = {"first": None, "sent": [], "plan": None, "recorded": 0}
        count = FrameCount(client)
        xruns = count.xruns

        @client.set_process_callback
        def process(frames):
            at = count.cycle_start()
            block = audio_in.get_array()
            if at + frames <= recording.size:
                recording[at:at + frames] = block
                state["recorded"] = at + frames
            midi_out.clear_buffer()
            if state["first"] is None:
                loud = np.flatnonzero(np.abs(block) > THRESHOLD)
                if loud.size:
                    state["first"] = at + int(loud[0])
            elif state["plan"] is None and at > state["first"] + int(1.2 * RATE):
                # The recording may begin on either step: step 1 is the one followed by step 3 a second later.
                first = state["first"]
                if np.abs(recording[first + RATE - 64:first + RATE + SPACING]).max() < THRESHOLD:
                    first += 7 * RATE
                plan = []
                for k in range(NOTES):
                    bar, j = divmod(k, PER_BAR)
                    # Offsets within the period change from note to note: the arrival stamp, not
                    # the period, must decide the note's time.
                    plan.append((first + bar * BAR + WINDOW_START + j * SPACING + (k * 7) % period, 100))
                level_bar = first + (NOTES // PER_BAR + 1) * BAR
                for i, velocity in enumerate((100, 127, 64)):
                    plan.append((level_bar + WINDOW_START + i * RATE, velocity))
                state["level_bar"], state["plan"] = level_bar, plan
            plan = state["plan"]
            # A note whose frame fell in cycles the server skipped goes at the start of this one.
            while plan and len(state["sent"]) < len(plan) and plan[len(state["sent"])][0] < at + frames:
                frame, velocity = plan[len(state["sent"])]
                offset = max(0, frame - at)
                midi_out.write_midi_event(offset, bytes([0x99, RIM_SHOT, velocity]))
                state["sent"].append((at + offset, velocity, at))

        env = server.env()
        play = subprocess.Popen([program, "play", "--song", song_path, "--seconds", "120"], env=env,
                                stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True, preexec_fn=end_with_parent)
        try:
            with client:
                audio, midi = wait_for("KELVANE's ports", lambda: kelvane_ports(client), 60)
                connect(client, audio[0], audio_in)
                connect(client, midi_out, midi[0])
                try:
                    wait_for("the notes to be sent and heard",
                             lambda: state["plan"] and len(state["sent"]) == len(state["plan"])
                             and state["recorded"] > state["plan"][-1][0] + RATE, 120)
                except TimeoutError:
                    print(f"recorded {state['recorded']} frames, first sound at {state['first']}, "
                          f"{len(state['sent'])} notes sent of {len(state['plan'] or [])}")
                    raise
        finally:
            err = end_program(play)

    failures = []
    sent = state["sent"]
    timing, levels = sent[:NOTES], sent[NOTES:]

    def onset(frame, before=0):
        """The first loud sample from `before` frames ahead of `frame` to the note's spacing after it."""
        loud = np.flatnonzero(np.abs(recording[frame - before:frame + SPACING]) > THRESHOLD)
        return frame - before + int(loud[0]) if loud.size else None

    # RtMidi's JACK input gives no message its frame within the cycle, only the cycle: KELVANE can
    # stamp a note no finer than the cycle it arrived in. So the latency is judged from the start
    # of the sender's cycle (at most 1 ms of spread: none of it may come from the render quanta or
    # from threads waking late), and from the note's own frame within one period more.
    # Cycles the server ran late (xruns, on a busy machine) skip audio: KELVANE's clock takes that
    # up within half a second. Notes sent around one are left out, and said.
    def near_xrun(frame):
        return any(x - 4 * period <= frame <= x + RATE for x in xruns)

    judged = [note for note in timing if not near_xrun(note[0])]
    print(f"{len(xruns)} xruns; {len(timing) - len(judged)} notes sent within a second of one are not judged")
    if len(judged) < len(timing) // 2:
        failures.append("the machine was too busy for the timing to say anything: too many xruns")
    latencies, from_cycle = [], []
    for frame, _, cycle in judged:
        heard = onset(frame)
        if heard is None:
            failures.append(f"the note sent at frame {frame} was not heard")
        else:
            latencies.append(heard - frame)
            from_cycle.append(heard - cycle)

    def ms(frames):
        return frames / RATE * 1000

    # A starved machine is told apart by the server's xruns and the program's own underruns: a clean
    # run is held to 1 ms of spread; a run with either, to one JACK period (the grain of a note's stamp).
    underruns = re.search(r"(\d+) underruns", err)
    starved = bool(xruns) or (underruns is not None and int(underruns.group(1)) > 0)
    limit = ms(period) if starved else 1.0
    on_starved = " on a starved run" if starved else ""
    if latencies:
        spread, cycle_spread = ms(max(latencies) - min(latencies)), ms(max(from_cycle) - min(from_cycle))
        print(f"midi in: {len(latencies)} of {len(judged)} notes heard at a JACK period of {period} frames; "
              f"from the note's frame: latency median {ms(np.median(latencies)):.2f} ms, spread {spread:.3f} ms; "
              f"from its cycle's start: median {ms(np.median(from_cycle)):.2f} ms, spread {cycle_spread:.3f} ms")
        if os.environ.get("KELVANE_TEST_VERBOSE"):
            print("latencies from the cycle's start (frames):", from_cycle)
        if cycle_spread > limit:
            failures.append(f"onsets spread over {cycle_spread:.3f} ms from their cycles' starts "
                            f"(at most {limit:.2f} ms{on_starved})")
        if spread > ms(period) + limit:
            failures.append(f"onsets spread over {spread:.3f} ms from their frames "
                            f"(at most a period and {limit:.2f} ms{on_starved})")

    def level(frame, search_before=0):
        """The note's RMS over its sound: unlike its peak, blind to where it starts between two samples."""
        start = onset(frame, search_before)
        return float(np.sqrt(np.mean(np.square(recording[start - 16:start + SPACING - 16], dtype=np.float64))))

    # The steps of the bar the velocity notes are sent in (the recording may have begun mid-note).
    bar = state["level_bar"]
    unaccented_step, accented_step = level(bar, RATE // 10), level(bar + RATE, RATE // 10)
    by_velocity = {velocity: level(frame) for frame, velocity, _ in levels}
    print(f"levels: step {unaccented_step:.4f}, accented step {accented_step:.4f}; "
          + ", ".join(f"velocity {v} {p:.4f}" for v, p in by_velocity.items()))
    for velocity, step, name in ((100, unaccented_step, "an unaccented step"), (127, accented_step, "an accented step")):
        if abs(by_velocity[velocity] - step) > 0.01 * step:
            failures.append(f"velocity {velocity} peaks at {by_velocity[velocity]:.4f}, {name} at {step:.4f}")
    if not by_velocity[64] < by_velocity[100]:
        failures.append("velocity 64 is not softer than 100")

    account = re.search(r"render thread: \d+ quanta, .*", err)
    if not account or not re.search(r" 0 waits", account.group(0)):
        failures.append("the render thread's account is missing or shows waits: " + (account.group(0) if account else "-"))
    if not re.search(r"MIDI in: \d+ messages, 0 dropped", err):
        failures.append("the MIDI account is missing or shows drops")
    late = re.search(r"MIDI in: .* (\d+) after their time", err)
    if not late or late.group(1) != "0":
        failures.append("notes were placed after their time (or the account is missing)")
    for failure in failures:
        print("FAIL:", failure)
    return (STARVED if starved else 1) if failures else 0


if __name__ == "__main__":
    sys.exit(main())
