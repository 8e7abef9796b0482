#!/usr/bin/env python3
"""Measures how `kelvane render` streams long renders, as separate processes of the command line.

    bench/render_streaming.py --program build/release/kelvane [--runs 5]

Prints, each the median of --runs (wall time and peak resident memory, ru_maxrss, of the process):
- 100 notes listed in no order of time (a shuffled list) over 10 s and over 4000 s, and an empty
  list over 10 s and over 40000 s, each into /dev/null as WAV;
- the demonstration song over the same long lengths, for the time a render of that length takes
  when something sounds all along (40000 s once only, unless --demo-runs says more);
- each long render into `| head -c 4096`: the time until the whole pipeline has ended, which is
  how soon the first bytes come out and the closed pipe ends the render.
"""

import argparse
import json
import os
import random
import resource
import statistics
import subprocess
import tempfile
import time

VOICES = ["BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB", "CY", "OH", "CH"]


def run_with_usage(command):
    """(seconds, peak MiB) of `command`, measured with wait4 so that its own peak is read."""
    started = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_RDWR)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execv(command[0], command)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - started
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        raise SystemExit(f"{' '.join(command)} failed ({status})")
    return elapsed, usage.ru_maxrss / 1024


def median_of(command, runs):
    results = [run_with_usage(command) for _ in range(runs)]
    return statistics.median(r[0] for r in results), statistics.median(r[1] for r in results)


def until_head_ends(command, runs):
    """Median seconds until `command | head -c 4096` has ended."""
    line = " ".join(command) + " | head -c 4096 > /dev/null"
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        subprocess.run(["bash", "-c", line], check=False)
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--demo-runs", type=int, default=1, help="runs of the 40000 s demonstration song")
    options = parser.parse_args()
    program = os.path.abspath(options.program)

    folder = tempfile.mkdtemp(prefix="kelvane-streaming-")
    shuffled = random.Random(7)
    places = [shuffled.random() for _ in range(100)]
    lists = {}
    for name, seconds in (("notes", 10), ("notes", 4000), ("empty", 10), ("empty", 40000)):
        notes = [] if name == "empty" else [{"voice": VOICES[i % len(VOICES)], "time": round(at * (seconds - 1), 3)}
                                            for i, at in enumerate(places)]
        path = os.path.join(folder, f"{name}-{seconds}.json")
        with open(path, "w") as f:
            json.dump(notes, f)
        lists[(name, seconds)] = path

    def render(args):
        return [program, "render", *args, "--seed", "1", "-o", "-"]

    def events(name, seconds):
        return render(["--events", lists[(name, seconds)], "--seconds", str(seconds)])

    print(f"kelvane render into a pipe (medians of {options.runs}; wall time, peak resident memory):")
    rows = []
    for name, short, long in (("notes", 10, 4000), ("empty", 10, 40000)):
        short_time, short_peak = median_of(events(name, short), options.runs)
        long_time, long_peak = median_of(events(name, long), options.runs)
        demo_runs = options.runs if long <= 4000 else options.demo_runs
        demo_time, demo_peak = median_of(render(["--demo", "--seconds", str(long)]), demo_runs)
        head = until_head_ends(events(name, long), options.runs)
        what = "100 shuffled notes" if name == "notes" else "an empty list"
        print(f"  {what:19} {short:6d} s: {short_time:7.2f} s {short_peak:7.1f} MiB")
        print(f"  {what:19} {long:6d} s: {long_time:7.2f} s {long_peak:7.1f} MiB   "
              f"({100 * (long_peak / short_peak - 1):+.0f} % of the {short} s render's peak)")
        print(f"  demonstration song  {long:6d} s: {demo_time:7.2f} s {demo_peak:7.1f} MiB   "
              f"(median of {demo_runs})")
        print(f"  {what:19} {long:6d} s | head -c 4096: ended after {head:.3f} s")


if __name__ == "__main__":
    main()
