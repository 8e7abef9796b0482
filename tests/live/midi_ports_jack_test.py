"""MIDI ports from the command line: `kelvane midi --list` without any MIDI system (one line, not
an error) and with a JACK server (the ports by their full names, KELVANE's own among them while
`kelvane play` runs); a port asked for that is not there is said once and play goes on without it.

usage: midi_ports_jack_test.py KELVANE_PROGRAM
"""
import os
import signal
import subprocess
import sys
import time

import jack

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from jack_server import JackServer, end_with_parent, wait_for  # noqa: E402


def main():
    program = sys.argv[1]
    failures = []

    alone = {**os.environ, "JACK_DEFAULT_SERVER": f"kelvane-test-none-{os.getpid()}", "JACK_NO_START_SERVER": "1"}
    listed = subprocess.run([program, "midi", "--list"], env=alone, capture_output=True, text=True, timeout=60)
    print(listed.stdout + listed.stderr)
    if listed.returncode != 0 or "no MIDI system" not in listed.stdout or listed.stderr.strip():
        failures.append(f"without a MIDI system: status {listed.returncode}, {listed.stdout!r} {listed.stderr!r}")

    with JackServer() as server:
        client = jack.Client("kelvane-ports-test", servername=server.name, no_start_server=True)
        client.midi_outports.register("beats")
        client.midi_inports.register("record")
        client.activate()
        play = subprocess.Popen([program, "play", "--seconds", "60", "--midi-in", "nosuch:port",
                                 "--midi-out", "kelvane-ports-test:record"], env=server.env(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, preexec_fn=end_with_parent)
        try:
            wait_for("KELVANE's MIDI ports", lambda: [p for p in client.get_ports(is_midi=True)
                                                     if p.name.endswith(":KELVANE in")] and
                     [p for p in client.get_ports(is_midi=True) if p.name.endswith(":KELVANE out")], 60)
            # A port just made may take a moment to show to a new client: ask again until a deadline.
            names = ("kelvane-ports-test:beats", "kelvane-ports-test:record", ":KELVANE in", ":KELVANE out")
            deadline = time.monotonic() + 30
            while True:
                listed = subprocess.run([program, "midi", "--list"], env=server.env(), capture_output=True,
                                        text=True, timeout=60)
                missing = [name for name in names if name not in listed.stdout]
                if not missing or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            print(listed.stdout)
            failures += [f"`midi --list` does not list {name}" for name in missing]
            connected = client.get_all_connections("kelvane-ports-test:record")
            if not any(p.name.endswith(":KELVANE out") for p in connected):
                failures.append("--midi-out did not connect to the port named")
        finally:
            play.send_signal(signal.SIGINT)
            _, err = play.communicate(timeout=60)
            client.deactivate()
            client.close()
    print(err)
    said = [line for line in err.splitlines() if "nosuch:port" in line]
    if len(said) != 1 or "playing without it" not in said[0]:
        failures.append(f"the missing port was not said once: {said}")
    if play.returncode != 0:
        failures.append(f"play ended with status {play.returncode}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
