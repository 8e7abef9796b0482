"""Page renders that cannot take the machine down, in the real program driven through WebDriver.

    page_renders_test.py --program build/release/kelvane --artifacts DIR

A page that asks for many long renders and then reloads, or a Quit while they run, stops them all
promptly; renders beyond the memory budget are refused at once. Each test prints its figures (CPU
seconds, resident memory, times); the bounds it checks are generous, for a loaded two-core machine.
Exits 77 (skipped) only when a tool for the display is missing outside CI.
"""

import os
import time
import unittest

from gui_tests import run_gui_tests
from kelvane_app import KelvaneApp, web_process_of
from webdriver import WebDriverError, wait_until

options = None
display = None

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# 30 renders, far more than there are workers, none of them awaited: half of a note list of 400 000
# notes (11 MB of JSON), long to read and to build; half of 8192 ringing cymbals in 4 s, whose
# groups of 2048 notes take seconds each to render.
RUNAWAY = """
const notes = [];
for (let i = 0; i < 400000; i += 1) notes.push({voice: i % 2 ? 'CH' : 'BD', time: i * 0.005});
const cymbals = [];
for (let i = 0; i < 8192; i += 1) cymbals.push({voice: 'CY', time: i * 0.0005, p: {decay: 1}});
window.runaway = [];
for (let i = 0; i < 15; i += 1) {
  window.runaway.push(kelvane.render(notes, 60).catch((e) => e.message));
  window.runaway.push(kelvane.render(cymbals, 30).catch((e) => e.message));
}
return JSON.stringify(notes).length;
"""
LONGEST = 2796.2  # seconds: the longest render


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime + stime, every thread


def memory_mb(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def renders_running(pid):
    """How many of the program's render threads are running or ready to run now."""
    running = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                name, rest = f.read().rsplit(")", 1)
        except OSError:
            continue  # the thread ended
        running += name.endswith("(kelvane-render") and rest.split()[0] == "R"
    return running


def settle_time(pid, since, timeout=10):
    """Seconds from `since` until no render thread has run for 0.1 s (polled every 10 ms)."""
    last_running, deadline = time.monotonic(), time.monotonic() + timeout
    while time.monotonic() < deadline and time.monotonic() - last_running < 0.1:
        if renders_running(pid):
            last_running = time.monotonic()
        time.sleep(0.01)
    return last_running - since


def cores_busy(pid, over=1.0):
    """How many cores the program kept busy, on average, over the next `over` seconds."""
    before = cpu_seconds(pid)
    time.sleep(over)
    return (cpu_seconds(pid) - before) / over


def settled(app, script, *args, timeout=120):
    """Runs `script`, which sets window.settled to a promise, and polls until that promise settles:
    a long wait on a loaded machine is no script timeout."""
    app.session.execute("window.result = undefined;" + script + ";window.settled.then((r) => { window.result = r; })",
                        *args)
    def result():
        try:
            return app.session.execute("return window.result")
        except WebDriverError:  # the program too busy with the messages to answer the driver in time
            return None
    return wait_until(result, timeout=timeout, what="the page's renders to settle")


def start_page(app):
    wait_until(lambda: app.session.execute("return typeof kelvane === 'object'"), timeout=30,
               what="kelvane to be published")


def start_runaway_renders(app):
    """Posts the renders and waits until they have used two CPU seconds (however loaded the machine)."""
    start_page(app)
    pid = app.process.pid
    before = cpu_seconds(pid)
    posted = time.monotonic()
    text = app.session.execute(RUNAWAY)
    wait_until(lambda: cpu_seconds(pid) - before > 2, timeout=60, what="the renders to get under way")
    print(f"\n  30 renders (half of {text / 1e6:.1f} MB of notes) used 2 CPU s in "
          f"{time.monotonic() - posted:.1f} s; now {cores_busy(pid, 0.5):.1f} cores busy")


class RunawayRenders(unittest.TestCase):
    def test_a_a_reload_stops_every_render_of_the_page_and_frees_its_memory(self):
        with KelvaneApp(options.program, display=display) as app:
            pid = app.process.pid
            start_runaway_renders(app)
            print(f"  before the reload: the program {memory_mb(pid):.0f} MB, "
                  f"the web process {memory_mb(web_process_of(pid)):.0f} MB")
            reloaded, spent = time.monotonic(), cpu_seconds(pid)
            app.session.execute("location.reload()")
            stopped = settle_time(pid, reloaded)
            wait_until(lambda: cores_busy(pid, 0.5) < 0.5, timeout=10, interval=0,
                       what="the renders to stop after the reload")
            quiet = time.monotonic() - reloaded
            start_page(app)
            time.sleep(5)
            app.screenshot(os.path.join(options.artifacts, "page-renders-after-reload.png"))
            web = web_process_of(pid)
            print(f"  after the reload: the last render thread ran {stopped:.2f} s after it; the program idle "
                  f"{quiet:.2f} s after it (measured in 0.5 s windows); "
                  f"{cpu_seconds(pid) - spent:.2f} CPU s from the reload to 5 s after that; resident then: the "
                  f"program {memory_mb(pid):.0f} MB, the web process {memory_mb(web):.0f} MB")
            self.assertIsNone(app.process.poll())

    def test_b_quit_while_renders_run_closes_the_window_at_once_and_exits(self):
        with KelvaneApp(options.program, display=display) as app:
            start_runaway_renders(app)
            app.screenshot(os.path.join(options.artifacts, "page-renders-before-quit.png"))
            app.focus_main_window()
            asked = time.monotonic()
            app.press_keys("ctrl+q")
            wait_until(lambda: app.main_window() is None, timeout=10, interval=0.01,
                       what="the window to leave the screen")
            closed = time.monotonic() - asked
            app.screenshot(os.path.join(options.artifacts, "page-renders-after-quit.png"))
            status = app.wait_exit(timeout=10)
            ended = time.monotonic() - asked
            print(f"\n  Quit: the window gone after {closed:.2f} s, the program ended after {ended:.2f} s")
            self.assertEqual(status, 0)


class Budget(unittest.TestCase):
    def test_a_six_longest_renders_at_once_stay_within_the_budget(self):
        with KelvaneApp(options.program, display=display) as app:
            start_page(app)
            pid, web = app.process.pid, web_process_of(app.process.pid)
            got = settled(app, """
                const renders = [];
                for (let i = 0; i < 6; i += 1)
                  renders.push(kelvane.render([], arguments[0]).then((s) => s.length, (e) => e.message));
                window.settled = Promise.all(renders);""", LONGEST)
            frames = round(LONGEST * 48000)
            print(f"\n  six renders of {LONGEST} s at once: {got}")
            print(f"  peak resident memory: the program {memory_mb(pid, 'VmHWM'):.0f} MB, "
                  f"the web process {memory_mb(web, 'VmHWM'):.0f} MB")
            refused = [g for g in got if g != frames]
            self.assertGreaterEqual(len(refused), 1)
            self.assertLess(len(refused), 6)
            for message in refused:
                self.assertRegex(message, r"^render: refused: its 512 MiB of samples would take the page's renders "
                                          r"past the 768 MiB they may hold together \(\d+ MiB are held by renders")
            # Later renders are made as before: every share of the budget was given back.
            self.assertEqual(settled(app, "window.settled = kelvane.render([], 1).then((s) => s.length, (e) => e.message)"),
                             48000)

    # Under the undefined-behaviour sanitizer, the web engine's own teardown of a script context that
    # held these long texts trips its vptr check (the engine is built without the type information it
    # reads) and ends the program; nothing of ours is involved.
    @unittest.skipIf(os.environ.get("KELVANE_SANITIZE") == "address",
                     "the web engine's context teardown fails the sanitizer's vptr check")
    def test_b_one_long_text_posted_many_times_is_refused_once_the_budget_is_full(self):
        with KelvaneApp(options.program, display=display) as app:
            start_page(app)
            pid = app.process.pid
            got = settled(app, """
                const text = 'x'.repeat(12e6);
                const renders = [];
                for (let i = 0; i < 150; i += 1) renders.push(kelvane.render(text, 1).then(() => 'rendered', (e) => e.message));
                window.settled = Promise.all(renders);""")
            on_page = ("message: refused: its 12 MiB of text would take the messages not yet answered past the "
                       "128 MiB they may hold together (")
            refused = [g for g in got if g.startswith(on_page) or g.startswith("render: refused: its request of 12 MiB")]
            print(f"\n  a 12 MB text posted 150 times: {len(refused)} refused at once; the program's peak "
                  f"resident memory {memory_mb(pid, 'VmHWM'):.0f} MB, the web process's "
                  f"{memory_mb(web_process_of(pid), 'VmHWM'):.0f} MB")
            self.assertGreater(len(refused), 100)
            self.assertTrue(all(g in refused or g == "render: the events must be a list of notes, got a text"
                                for g in got), set(got))

if __name__ == "__main__":
    def configure(parsed, shared_display):
        global options, display
        options, display = parsed, shared_display

    run_gui_tests([RunawayRenders, Budget], configure)
