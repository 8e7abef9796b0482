#!/usr/bin/env python3
"""How `kelvane render` scales with threads, as the command line runs it.

    bench/render_scaling.py --program build/release/kelvane [--runs 5] [--seconds 60]

Renders --seconds of the dense song (every instrument and the accent on every step, 300 bpm) with
--threads 1, 2, 4 and 8 (each pinned by taskset to that many cores: 2 threads on a two-core
machine, not two threads free to wander over eight), and the demonstration song on every core, each
into /dev/null as raw float32, and prints the median wall time of --runs (start-up included) and
the real-time factor (seconds rendered per second taken). Each run is checked to be the same bytes
as the one-thread render.
"""

import argparse
import hashlib
import json
import os
import statistics
import subprocess
import tempfile
import time


def dense_song(program):
    song = json.loads(subprocess.run([program, "song", "--demo"], check=True, capture_output=True).stdout)
    song["bpm"] = 300
    for pattern in song["patterns"]:
        for track in pattern:
            pattern[track] = [True] * 16
    return song


def timed(command, cores):
    """(seconds, md5 of the output) of one run, pinned to `cores` cores when given."""
    pinned = ["taskset", "-c", f"0-{cores - 1}"] if cores else []
    started = time.perf_counter()
    out = subprocess.run(pinned + command, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return time.perf_counter() - started, hashlib.md5(out).hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=60)
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    cores = os.cpu_count() or 1

    folder = tempfile.mkdtemp(prefix="kelvane-scaling-")
    dense = os.path.join(folder, "dense.json")
    with open(dense, "w") as f:
        json.dump(dense_song(program), f)

    def render(song_args, threads):
        chosen = ["--threads", str(threads)] if threads else []
        return [program, "render", *song_args, "--seconds", str(options.seconds), "--seed", "1", *chosen,
                "--format", "f32", "-o", "-"]

    print(f"{options.seconds:g} s rendered, median of {options.runs} runs (wall time, start-up included):")
    reference = None
    one_thread = None
    for threads in (1, 2, 4, 8):
        if threads > cores:
            print(f"  dense song, {threads} threads: skipped, {cores} cores")
            continue
        runs = [timed(render(["--song", dense], threads), threads) for _ in range(options.runs)]
        seconds = statistics.median(r[0] for r in runs)
        digests = {r[1] for r in runs}
        reference = reference or runs[0][1]
        same = "same bytes" if digests == {reference} else "DIFFERENT BYTES"
        one_thread = one_thread or seconds
        print(f"  dense song, {threads} thread{'s' if threads > 1 else ' '} on {threads} core{'s' if threads > 1 else ' '}: "
              f"{seconds:6.3f} s  {options.seconds / seconds:7.1f} x real time  "
              f"({one_thread / seconds:4.2f} x one thread; {same})")
    runs = [timed(render(["--demo"], 0), None)[0] for _ in range(options.runs)]
    seconds = statistics.median(runs)
    print(f"  demonstration song, every core:  {seconds:6.3f} s  {options.seconds / seconds:7.1f} x real time")


if __name__ == "__main__":
    main()
