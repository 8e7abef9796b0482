"""A MIDI flood, end to end: 10 000 messages a second for 10 s into "KELVANE in" of the real
`kelvane play` on a JACK server, of every kind a port may carry (notes on all sixteen channels,
running status inside one event, clocks, SysEx, active sensing, control changes), with KELVANE
reading channel 10. Every message that passes the channel is read, none is dropped, the notes
of channel 10 play, and the render thread keeps up (its own account: no waits, at most one
quantum in 500 over its time).

usage: midi_flood_jack_test.py KELVANE_PROGRAM
"""
import os
import re
import subprocess
import sys

import jack

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from jack_server import JackServer, connect, end_program, end_with_parent, wait_for  # noqa: E402

RATE, PERIOD = 48000, 256
PER_SECOND, SECONDS = 10000, 10


def messages_for(index):
    """The index-th event of the flood, and how many messages of channel 10 or the system it holds."""
    kind = index % 8
    if kind == 0 and index % 64 == 0:
        return bytes([0x99, 37, 100]), 1                 # channel 10's rim shot
    if kind == 0:
        return bytes([0x99, 30, 90, 31, 0]), 2           # unmapped notes, running status
    if kind == 1:
        return bytes([0xF8]), 1                          # clock
    if kind == 2:                                        # a bass drum on each channel in turn
        return bytes([0x90 | (index // 8) % 16, 36, 100]), 1 if (index // 8) % 16 == 9 else 0
    if kind == 3:
        return bytes([0xF0, 0x7E, 0x7F] + [index % 128] * 20 + [0xF7]), 0   # SysEx, skipped
    if kind == 4:
        return bytes([0xFE]), 0                          # active sensing, dropped by the port
    if kind == 5:
        return bytes([0xB9, 7, index % 128]), 1          # control change on channel 10
    if kind == 6:
        return bytes([0x89, 37, 0]), 1                   # note-off
    return bytes([0xC3, 5]), 0                           # another channel's program change


def main():
    program = sys.argv[1]
    total = PER_SECOND * SECONDS
    with JackServer(period=PERIOD) as server:
        client = jack.Client("kelvane-flood-test", servername=server.name, no_start_server=True)
        out = client.midi_outports.register("flood")
        state = {"start": None, "sent": 0, "expected": 0, "notes": 0, "go": False}

        xruns = []
        client.set_xrun_callback(lambda delay: xruns.append(delay))

        @client.set_process_callback
        def process(frames):
            out.clear_buffer()
            if not state["go"]:
                return
            now = client.last_frame_time
            if state["start"] is None:
                state["start"] = now
            due = min(total, (now + frames - state["start"]) * PER_SECOND // RATE)
            offset = 0
            while state["sent"] < due:
                data, counted = messages_for(state["sent"])
                # In time order within the cycle; what a skipped cycle missed goes at its start.
                offset = min(frames - 1, max(offset, state["sent"] * RATE // PER_SECOND - (now - state["start"])))
                out.write_midi_event(offset, data)
                state["sent"] += 1
                state["expected"] += counted
                state["notes"] += (data[0] == 0x99 and data[2] > 0 and data[1] in (36, 37))

        play = subprocess.Popen([program, "play", "--seconds", "60", "--midi-channel", "10"], env=server.env(),
                                stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True, preexec_fn=end_with_parent)
        try:
            with client:
                port = wait_for("KELVANE in", lambda: [p for p in client.get_ports(is_midi=True, is_input=True)
                                                         if p.name.endswith(":KELVANE in")], 60)
                connect(client, out, port[0])
                state["go"] = True
                wait_for("the flood to be sent", lambda: state["sent"] == total, SECONDS * 20)
                # The last events are read within a cycle or two: wait a tenth of a second on the frame clock.
                end = client.frame_time + RATE // 10
                wait_for("the last events to be read", lambda: client.frame_time > end, 30)
                client.deactivate()
        finally:
            err = end_program(play)

    failures = []
    midi = re.search(r"MIDI in: (\d+) messages, (\d+) dropped \(queue full\); (\d+) notes played", err)
    if not midi:
        failures.append("no MIDI account in the program's output")
    else:
        received, dropped, played = (int(g) for g in midi.groups())
        print(f"flood: {total} events sent, {state['expected']} messages for channel 10 or the system; "
              f"KELVANE read {received}, dropped {dropped}, played {played} notes")
        # A cycle the server skips (an xrun, on a busy machine) loses that cycle's events in JACK itself;
        # once one read more too (4 of 61718, one xrun, in debug-asan): around xruns the count is held to
        # within a cycle's events either way, what JACK did with the skipped cycle being not ours to count.
        # A run without xruns reads every message, exactly.
        per_cycle = PER_SECOND * PERIOD // RATE + 1
        lost_to_xruns = per_cycle * len(xruns)
        print(f"{len(xruns)} xruns")
        if dropped or not state["expected"] - lost_to_xruns <= received <= state["expected"] + lost_to_xruns:
            failures.append(f"read {received} of {state['expected']} messages, dropped {dropped} ({len(xruns)} xruns)")
        # The notes are held the same way: a cycle JACK hands over twice plays its note twice
        # (2345 of 2344 once, with 12 xruns, in debug-asan).
        if not state["notes"] - lost_to_xruns <= played <= state["notes"] + lost_to_xruns:
            failures.append(f"played {played} notes of {state['notes']} ({len(xruns)} xruns)")
    account = re.search(r"render thread: (\d+) quanta, .* (\d+) over it, (\d+) waits[^\n]*", err)
    if not account:
        failures.append("no render thread account")
    else:
        quanta, over, waits = (int(g) for g in account.groups())
        # Under ThreadSanitizer the render itself runs several times slower, so its time is not judged
        # there; and the sanitizer's runtime takes locks of its own on the render thread now and then,
        # so its waits are held to one quantum in 500, as the C++ live tests hold them.
        slow_build = os.environ.get("KELVANE_TEST_UNDER_TSAN") == "1"
        too_many_waits = waits * 500 > quanta if slow_build else waits > 0
        if too_many_waits or (over * 500 > quanta and not slow_build):
            failures.append("the render thread did not keep up: " + account.group(0))
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
