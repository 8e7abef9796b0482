#!/usr/bin/env python3
"""The live render thread's own time per quantum, told apart from what the machine adds.

    bench/live_soak_pairs.py --program build/release/bench/live_soak [--runs 2] [--seconds 600] [--render-cpu 7]
    bench/live_soak_pairs.py --traces run1.trace run2.trace

Runs the live soak --runs times, one after another, each writing its --trace, or reads traces
already written. Quantum k of every run renders the same frames of the same song, so it does the
same work: the runs are lined up on the first quantum where a source starts (the first step), and the
quanta where sources start or stop are checked to agree. Then, for the CPU time per quantum:
- each run's median, p99, p99.9 and worst, from its trace from the first step on (the soak's own
  figures, from its histogram, may differ by a few µs);
- the same of each quantum's fastest run. A quantum the machine slowed in one run (a neighbour on
  the same core or cache, a host that took the CPU without the guest knowing) is fast in another, so
  what is left is the engine's own time, as the live render thread meets its caches;
- how many of each run's slowest 0.1 % of quanta are among another run's slowest 0.1 %, against what
  chance gives, and the correlation of the runs' times. Slow quanta that the work made slow are slow
  in every run.
"""

import argparse
import math
import os
import statistics
import subprocess
import tempfile

QUANTUM_US = 128 / 48000 * 1e6


def read_trace(path):
    """(CPU µs, heap pops so far, awake nodes) per quantum of one trace."""
    cpu, pops, awake = [], [], []
    with open(path) as f:
        next(f)  # the header
        for line in f:
            fields = line.split()
            cpu.append(int(fields[0]) / 1000)
            pops.append(int(fields[3]))
            awake.append(int(fields[6]))
    return cpu, pops, awake


def percentile(ordered, p):
    """Nearest rank."""
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)]


def describe(name, times):
    ordered = sorted(times)
    p999 = percentile(ordered, 99.9)
    print(f"  {name:<24} median {percentile(ordered, 50):6.0f} µs, p99 {percentile(ordered, 99):5.0f}, "
          f"p99.9 {p999:5.0f} µs ({p999 / QUANTUM_US * 100:4.1f} % of the quantum), worst {ordered[-1]:7.0f} µs")


def slowest(times, count):
    return set(sorted(range(len(times)), key=times.__getitem__)[-count:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", help="the live_soak benchmark")
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--render-cpu", type=int, default=None)
    parser.add_argument("--traces", nargs="+", help="traces already written, instead of running")
    options = parser.parse_args()

    paths = options.traces
    if not paths:
        if not options.program:
            parser.error("--program or --traces")
        folder = tempfile.mkdtemp(prefix="kelvane-soak-pairs-")
        paths = []
        for run in range(options.runs):
            path = os.path.join(folder, f"run{run + 1}.trace")
            command = [options.program, "--seconds", str(options.seconds), "--trace", path]
            if options.render_cpu is not None:
                command += ["--render-cpu", str(options.render_cpu)]
            print(f"run {run + 1} of {options.runs}: {options.seconds:g} s", flush=True)
            report = subprocess.run(command, check=True, capture_output=True, text=True).stdout
            for line in report.splitlines():
                if line.startswith(("underruns:", "CPU time", "wall time")):
                    print("  " + line)
            paths.append(path)
    if len(paths) < 2:
        parser.error("two runs or more")

    traces = [read_trace(path) for path in paths]
    firsts = [next(k for k, p in enumerate(pops) if p > 0) for _, pops, _ in traces]
    length = min(len(cpu) - first for (cpu, _, _), first in zip(traces, firsts))
    runs = [cpu[first:first + length] for (cpu, _, _), first in zip(traces, firsts)]
    # Heap pops (sources due to start or stop) in each quantum, and the nodes awake after it.
    pops = [[b - a for a, b in zip(p[first - 1:first + length - 1], p[first:first + length])]
            for (_, p, _), first in zip(traces, firsts)]
    awake = [a[first:first + length] for (_, _, a), first in zip(traces, firsts)]
    some = sum(all((p[k] > 0) == (pops[0][k] > 0) for p in pops) for k in range(length))
    same = sum(all(a[k] == awake[0][k] for a in awake) for k in range(length))
    apart = statistics.mean(max(a[k] for a in awake) - min(a[k] for a in awake) for k in range(length))
    print(f"{len(runs)} runs lined up on their first step, {length} quanta each. Quanta where sources start or "
          f"stop: the same in {some / length * 100:.2f} %. Nodes awake: the same in {same / length * 100:.1f} % "
          f"of quanta, {apart:.2f} apart on average (of {statistics.mean(awake[0]):.0f})")
    print(f"CPU time per quantum (of {QUANTUM_US:.0f} µs):")
    for number, times in enumerate(runs, 1):
        describe(f"run {number}", times)
    describe("each quantum's fastest", [min(times) for times in zip(*runs)])

    count = max(1, length // 1000)
    sets = [slowest(times, count) for times in runs]
    chance = count * count / length
    for i in range(len(runs)):
        for j in range(i + 1, len(runs)):
            both = len(sets[i] & sets[j])
            print(f"slowest 0.1 % ({count} quanta) of runs {i + 1} and {j + 1}: {both} in both (chance: "
                  f"{chance:.2f}); correlation of their times {statistics.correlation(runs[i], runs[j]):.2f}")


if __name__ == "__main__":
    main()
