#!/usr/bin/env python3
"""Measures the panel against the native side, in the real program under its own Xvfb.

    bench/panel_latency.py --program build/release/kelvane [--seconds 60] [--composited]

Prints:
- knob to song: from a pointer move on a knob (the event's time stamp in the page) to the native side
  having applied the edit, during a drag at 60 moves a second;
- step to light: from a step's start on the audio clock to the class "now" on its button in the page,
  over --seconds of play at 120 bpm (median, 99th percentile and worst);
- CPU of the program and its web engine processes (per cent of one core) while the transport runs,
  idle and while a knob is dragged.

Both sides stamp events with the wall clock: the page with performance.timeOrigin + its time stamps,
the program through its trace file (KELVANE_BRIDGE_TRACE), which records when each message was
applied and, for each step light, when that step starts on the audio clock.

The program is driven through WebDriver, so it runs with --automation, which keeps the web engine's
composited rendering; the page is painted directly, as in a normal run, unless --composited is given.
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))

from kelvane_app import KelvaneApp  # noqa: E402
from webdriver import wait_until  # noqa: E402


def cpu_seconds(pids):
    return sum(cpu_by_process(pids).values())


def cpu_by_process(pids):
    """CPU seconds used so far by each process, keyed by its name."""
    used = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            ticks = int(fields[11]) + int(fields[12])  # utime, stime
            used[name] = used.get(name, 0) + ticks / os.sysconf("SC_CLK_TCK")
        except OSError:
            pass
    return used


def cpu_percent(pids, seconds_or_action):
    """Per cent of one core used by each process (and in all) over a pause or an action."""
    before, start = cpu_by_process(pids), time.monotonic()
    if callable(seconds_or_action):
        seconds_or_action()
    else:
        time.sleep(seconds_or_action)
    after, wall = cpu_by_process(pids), time.monotonic() - start
    shares = {name: (after[name] - before.get(name, 0)) / wall * 100 for name in after}
    return sum(shares.values()), shares


def process_tree(root):
    """The program and every process below it (the web engine's processes)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except OSError:
                pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo += children.get(pid, [])
    return found


def read_trace(path):
    applied, lights = [], []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts[0] == "applied":
                applied.append((int(parts[1]), parts[2]))
            elif parts[0] == "light":
                lights.append((int(parts[1]), int(parts[2]), int(parts[3])))
    return applied, lights


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def summary(name, values_ms):
    print(f"{name}: n={len(values_ms)} median {statistics.median(values_ms):.2f} ms, "
          f"p99 {percentile(values_ms, 99):.2f} ms, worst {max(values_ms):.2f} ms")


def drag(session, label, moves, interval_ms):
    knob = session.find(f'.knob[aria-label="{label}"]')
    actions = session.actions().move_to(knob).press()
    for i in range(moves):
        actions.move_to(knob, 0, -((i % 60) - 30)).pause(interval_ms)
    actions.release().perform()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--composited", action="store_true", help="measure the automation runs' rendering")
    args = parser.parse_args()

    trace = tempfile.NamedTemporaryFile(prefix="kelvane-trace-", delete=False).name
    env = {"KELVANE_BRIDGE_TRACE": trace}
    if not args.composited:
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    print(f"rendering: {'composited' if args.composited else 'direct, as in a normal run'}")
    with KelvaneApp(args.program, env=env) as app:
        session = app.session
        wait_until(lambda: session.execute("return document.querySelectorAll('.step').length") == 16,
                   timeout=20, what="the panel")

        # Knob to song, at 60 moves a second for 5 s.
        session.execute("""
            window.moves = [];
            document.querySelector('.knob[aria-label="BASS DRUM tone"]').addEventListener('pointermove',
                e => { if (e.buttons) moves.push(performance.timeOrigin + e.timeStamp); });""")
        open(trace, "w").close()
        drag(session, "BASS DRUM tone", 300, 16)
        time.sleep(0.5)
        moves = session.execute("return moves")
        applied = [t for t, kind in read_trace(trace)[0] if kind == "setKnob"]
        if len(applied) != len(moves):
            print(f"knob to song: {len(moves)} moves but {len(applied)} edits applied; pairing in order")
        pairs = list(zip(moves, applied))
        summary("knob move to native song", [a / 1000 - m for m, a in pairs])

        # Step to light while playing.
        session.execute("""
            window.lit = [];
            const buttons = [...document.querySelectorAll('.step')];
            new MutationObserver(() => {
              const t = performance.timeOrigin + performance.now();
              const on = buttons.findIndex(b => b.classList.contains('now'));
              if (on >= 0 && (!lit.length || lit[lit.length - 1][1] !== on)) lit.push([t, on]);
            }).observe(document.querySelector('.steps'), {attributes: true, subtree: true, attributeFilter: ['class']});""")
        open(trace, "w").close()
        session.find('button[aria-label="START / STOP"]').click()
        pids = process_tree(app.process.pid)
        time.sleep(2)
        idle, idle_shares = cpu_percent(pids, 10)
        dragging, drag_shares = cpu_percent(pids, lambda: drag(session, "BASS DRUM tone", 600, 16))
        remaining = args.seconds - 12 - 10
        if remaining > 0:
            time.sleep(remaining)
        # A page that stops answering for two seconds must not hold the transport up: the native side
        # keeps sending the lights (and scheduling the notes) on time.
        busy_from = time.time() * 1e6
        session.execute("const until = Date.now() + 2000; while (Date.now() < until) {}")
        busy_to = time.time() * 1e6
        session.find('button[aria-label="START / STOP"]').click()
        time.sleep(0.3)
        lit = session.execute("return lit")
        late = [(sent - at) / 1000 for sent, step, at in read_trace(trace)[1] if step >= 0 and busy_from <= at <= busy_to]
        print(f"lights sent while the page was blocked for 2 s: {len(late)}, latest {max(late):.2f} ms after "
              f"its step")
        # The steps lit while the page was blocked are left out: the page showed them late on purpose.
        lights = [(step, at) for _, step, at in read_trace(trace)[1]
                  if step >= 0 and not busy_from - 200_000 <= at <= busy_to + 200_000]
        delays, j = [], 0
        for step, at in lights:
            while j < len(lit) and (lit[j][1] != step or lit[j][0] * 1000 < at - 50_000):
                j += 1
            if j == len(lit):
                break
            delays.append(lit[j][0] - at / 1000)
            j += 1
        summary(f"step on the audio clock to class \"now\" ({len(lights)} steps lit natively)", delays)
        shares = lambda d: ", ".join(f"{name} {share:.1f} %" for name, share in sorted(d.items()))
        print(f"CPU, transport running at 120 bpm, per cent of one core: idle {idle:.1f} % ({shares(idle_shares)}); "
              f"dragging a knob {dragging:.1f} % ({shares(drag_shares)})")
    os.unlink(trace)


if __name__ == "__main__":
    main()
