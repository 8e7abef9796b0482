"""End-to-end: the page's scripting object `kelvane` in the real program, driven through WebDriver.

    kelvane_test.py --program build/release/kelvane

Renders are asked for from the page as a page script would, and what comes back is checked against
what the engine makes (the program's own `render` command for the same notes). Exits 77 (skipped)
only when a tool for the display is missing outside CI.
"""

import json
import math
import os
import statistics
import struct
import subprocess
import tempfile
import time
import unittest

from gui_tests import run_gui_tests
from kelvane_app import KelvaneApp, web_process_of
from webdriver import WebDriverError, wait_until

options = None
display = None

RATE = 48000
TRACKS = ["AC", "BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB", "CY", "OH", "CH"]

# Runs the body (an async function of `args`) in the page; returns {value} or {error, isError}.
CALL = """
const done = arguments[arguments.length - 1];
const args = arguments[0];
(async (args) => { %s })(args).then(
  (value) => done({value}),
  (e) => done({error: e && e.message, isError: e instanceof Error}));
"""


def pattern(**rows):
    """A pattern with every track, the given ones set on the given steps."""
    return {t: [i in rows.get(t, ()) for i in range(16)] for t in TRACKS}


def spectral_share(samples, frequency):
    """The share of the samples' energy near `frequency` (a Hann-windowed single-bin transform)."""
    n = len(samples)
    re = im = energy = 0.0
    for i, x in enumerate(samples):
        w = x * (0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1)))
        phase = 2 * math.pi * frequency * i / RATE
        re += w * math.cos(phase)
        im += w * math.sin(phase)
        energy += x * x
    return (re * re + im * im) / energy / n


class Page:
    def __init__(self, app):
        self.app, self.session = app, app.session
        wait_until(lambda: self.ask("return typeof kelvane === 'object'"), timeout=20, what="kelvane to be published")
        wait_until(lambda: self.ask("return document.querySelectorAll('#panel .step').length") == 16,
                   timeout=20, what="the panel to be built")

    def ask(self, script):
        """A script's result, or None while the page is being replaced (a reload under way)."""
        try:
            return self.session.execute(script)
        except WebDriverError as error:
            if error.error != "no such frame":
                raise
            return None

    def call(self, body, args=None):
        return self.session.execute_async(CALL % body, args)

    def value(self, body, args=None):
        result = self.call(body, args)
        if "error" in result:
            raise AssertionError(f"the page's call failed: {result['error']}")
        return result["value"]

    def failure(self, body, args=None):
        """The message of the Error the call rejects with."""
        result = self.call(body, args)
        if "error" not in result:
            raise AssertionError(f"the page's call did not fail: {str(result['value'])[:200]}")
        assert result["isError"], f"rejected with something that is not an Error: {result}"
        return result["error"]

    def native(self):
        return self.session.execute("return window.webkit.messageHandlers.kelvane.postMessage({kind: 'state'})")

    def record_lights(self):
        self.session.execute("""
            window.lights = [];
            const buttons = [...document.querySelectorAll('.step')];
            window.lightObserver = new MutationObserver(() => lights.push(
                [performance.now(), buttons.flatMap((b, i) => b.classList.contains('now') ? [i] : [])]));
            buttons.forEach(b => lightObserver.observe(b, {attributes: true, attributeFilter: ['class']}));""")

    def lights(self):
        shown = self.session.execute("lightObserver.disconnect(); return lights")
        return [(t, on[0]) for t, on in shown if on]


def assert_steady_lights(test, lit):
    steps = [s for _, s in lit]
    test.assertGreaterEqual(len(steps), 16, steps)
    test.assertEqual(steps, [(steps[0] + i) % 16 for i in range(len(steps))], "a step was skipped or lit twice")
    gaps = [b - a for (a, _), (b, _) in zip(lit, lit[1:])]
    test.assertAlmostEqual(statistics.median(gaps), 125, delta=5, msg=f"120 bpm: a step every 125 ms: {gaps}")
    test.assertLess(max(gaps), 250, f"a light came late: {gaps}")


class Renders(unittest.TestCase):
    """render and renderSong on one start of the program."""

    @classmethod
    def setUpClass(cls):
        cls.app = KelvaneApp(options.program, display=display).__enter__()
        cls.page = Page(cls.app)

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    def test_a_empty_note_list_is_two_seconds_of_silence(self):
        got = self.page.value("""
            const promise = kelvane.render([]);
            const samples = await promise;
            return [promise instanceof Promise, Array.isArray(samples), samples.length,
                    samples.every(x => x === 0)];""")
        self.assertEqual(got, [True, True, 96000, True])

    def test_b_lengths(self):
        for duration, frames in ((0.5, 24000), (2.5 / RATE, 3)):
            with self.subTest(duration=duration):
                self.assertEqual(self.page.value("return (await kelvane.render([], args)).length", duration), frames)
        self.assertEqual(self.page.failure("return kelvane.render([], args)", 0.4 / RATE),
                         "the render's duration 8.33333e-06 s gives no frame at 48000 Hz "
                         "(it must be at least half a frame, 1.04167e-05 s)")

    def test_c_empty_song_is_silence(self):
        got = self.page.value("const s = await kelvane.renderSong({}, 2); return [s.length, s.every(x => x === 0)]")
        self.assertEqual(got, [96000, True])

    def test_d_a_song_at_120_bpm_plays_one_bar_in_two_seconds(self):
        # A closed hat on every step: it has died away 96 ms after its step, before the next.
        song = {"bpm": 120, "patterns": [pattern(CH=range(16)), pattern()]}
        samples = self.page.value("return kelvane.renderSong(args, 2)", song)
        self.assertEqual(len(samples), 2 * RATE)
        self.assert_onsets(onsets(samples), [k * 6000 for k in range(16)])

    def assert_onsets(self, got, steps):
        # A hat's bank fades in over its first millisecond from phases drawn at random for each note: it
        # passes the threshold anywhere in that millisecond (mostly a frame or two in, now and then ten or more).
        self.assertEqual(len(got), len(steps), got)
        for onset, step in zip(got, steps):
            self.assertTrue(step < onset <= step + RATE // 1000, f"an onset at frame {onset} for the step at {step}")

    def test_e_under_ab_the_first_bar_is_pattern_a_and_the_second_pattern_b(self):
        song = {"variation": "AB", "patterns": [pattern(CH=[0]), pattern(CH=[8])]}
        samples = self.page.value("return kelvane.renderSong(args, 4)", song)
        self.assert_onsets(onsets(samples), [0, 2 * RATE + 8 * 6000])

    def test_f_bad_input_is_rejected_with_the_native_message(self):
        cases = [
            ("return kelvane.renderSong({patterns: []}, 2)",
             'the song has no pattern A, which variation "A" plays: "patterns" is a list of two patterns, A and B'),
            ("return kelvane.renderSong({kit: {}}, 2)", None),  # no step sounds: no kit entry is needed
            ("return kelvane.renderSong({})", "renderSong: the duration is missing: give the number of seconds to render"),
            ("return kelvane.renderSong({bpm: NaN}, 1)", "the song's bpm must be a positive number (got nan)"),
            ("return kelvane.render({voice: 'BD', time: 0})", "render: the events must be a list of notes, got an object"),
            ("return kelvane.render([{voice: 'BD', time: -1}])",
             "notes[0] (BD at -1 s): time -1 is before the start; a note's time is seconds from the start, 0 or more"),
            ("return kelvane.render([{voice: 'BD', time: NaN}])",
             "notes[0] (BD at NaN s): time NaN is not a number; a note's time is seconds from the start, 0 or more"),
            ("return kelvane.render([{voice: 'CL', time: 0}, {voice: 'OH', time: 0.5, p: {decay: 1e308}}])",
             "notes[1] (OH at 0.5 s): p.decay 1e+308 is beyond what voice OH can be built with: p.decay may be at "
             "most 512 (the knobs go from 0 to 1; values outside are used as given)"),
            ("return kelvane.render([{voice: 'BD', time: 0, p: {tone: NaN}}])",
             "notes[0] (BD at 0 s): p.tone NaN is not a finite number "
             "(the knobs go from 0 to 1; values outside are used as given)"),
            ("return kelvane.render([{voice: 'NO', time: -1}, {voice: 'BD', time: 0, p: {level: 0}}])", None),
        ]
        for script, error in cases:
            with self.subTest(script):
                if error is None:
                    self.assertEqual(len(self.page.value(script)), 96000)
                else:
                    self.assertEqual(self.page.failure(script), error)
        # Neither song nor transport was touched.
        state = self.page.native()
        self.assertEqual(state["revision"], 0)
        self.assertFalse(state["running"])

    def test_g_a_tom_and_a_conga_equal_the_render_command_sample_for_sample(self):
        # 24 s: the samples cross in two parts (2^20 frames each at most); the second begins at 21.8 s.
        voices = ["LT", "HC", "MT", "LC", "HT", "MC"]
        notes = [{"voice": voices[i % 6], "time": i * 0.25, "p": {"tuning": (i % 5) / 4}, "gain": 1 + (i % 3) / 2}
                 for i in range(96)]
        with tempfile.TemporaryDirectory() as work:
            events, out = os.path.join(work, "notes.json"), os.path.join(work, "out.f32")
            with open(events, "w") as f:
                json.dump(notes, f)
            subprocess.run([options.program, "render", "--events", events, "--seconds", "24", "--format", "f32",
                            "-o", out], check=True)
            with open(out, "rb") as f:
                data = f.read()
        expected = struct.unpack(f"<{len(data) // 4}f", data)
        boundary = 2**20
        got = self.page.value("""
            const samples = await kelvane.render(args.notes, 24);
            let sum = 0;
            for (const x of samples) sum += x;
            return {frames: samples.length, sum, first: samples.slice(0, 48000),
                    boundary: samples.slice(args.boundary - 500, args.boundary + 500)};""",
                              {"notes": notes, "boundary": boundary})
        self.assertEqual(got["frames"], 24 * RATE)
        self.assertEqual(got["first"], list(expected[:48000]))
        self.assertGreater(max(got["first"]), 0.1)
        self.assertEqual(got["boundary"], list(expected[boundary - 500:boundary + 500]))
        total = 0.0
        for x in expected:
            total += x
        self.assertEqual(got["sum"], total)

    def test_h_events_changed_after_the_call_do_not_change_the_render(self):
        got = self.page.value("""
            const events = [{voice: 'LT', time: 0}, {voice: 'MC', time: 0.2}];
            const changed = kelvane.render(events, 0.5);
            events[0].voice = 'BD';
            events[1].time = 0.1;
            events.push({voice: 'SD', time: 0});
            const original = kelvane.render([{voice: 'LT', time: 0}, {voice: 'MC', time: 0.2}], 0.5);
            const [a, b] = await Promise.all([changed, original]);
            return [a.length, a.every((x, i) => x === b[i]), a.some(x => x !== 0)];""")
        self.assertEqual(got, [24000, True, True])

    def test_i_two_renders_in_flight_while_playing_settle_and_the_lights_keep_pace(self):
        page = self.page
        page.record_lights()
        page.session.find('button[aria-label="START / STOP"]').click()
        wait_until(lambda: page.native()["running"], timeout=5, what="the transport to run")
        time.sleep(0.5)
        got = page.value("""
            const song = (await window.webkit.messageHandlers.kelvane.postMessage({kind: 'state'})).song;
            const a = kelvane.renderSong(song, 60);
            const b = kelvane.render([{voice: 'HT', time: 0}], 30);
            const [x, y] = await Promise.all([a, b]);
            return [x.length, x.some(v => v !== 0), y.length, y.some(v => v !== 0)];""")
        self.assertEqual(got, [60 * RATE, True, 30 * RATE, True])
        time.sleep(1.5)
        page.session.find('button[aria-label="START / STOP"]').click()
        wait_until(lambda: not page.native()["running"], timeout=5, what="the transport to stop")
        assert_steady_lights(self, page.lights())

    def test_j_samples_are_served_in_parts_each_once(self):
        got = self.page.value("""
            const reply = await window.webkit.messageHandlers.kelvane.postMessage(
                {kind: 'render', events: '[]', duration: 30});
            const sizes = [];
            for (let part = 0; part < reply.parts; part += 1)
              sizes.push((await (await fetch(`${reply.url}/${part}`)).arrayBuffer()).byteLength);
            const again = await fetch(`${reply.url}/0`);
            const beyond = await fetch(`${reply.url}/${reply.parts}`);
            const guessed = await fetch(reply.url.replace(/[0-9a-f]$/, c => c === '0' ? '1' : '0') + '/0');
            return [reply.frames, reply.parts, reply.framesPerPart, sizes, again.status, beyond.status,
                    guessed.status, await guessed.text()];""")
        self.assertEqual(got, [30 * RATE, 2, 2**20, [2**22, (30 * RATE - 2**20) * 4], 404, 404, 404,
                               "no render result at this address: each part is served once, "
                               "and only to the page that asked for it"])

    def test_k_the_object_stays_for_the_life_of_the_page(self):
        got = self.page.value("""
            const before = kelvane;
            try { kelvane = null; } catch {}
            try { delete globalThis.kelvane; } catch {}
            return [kelvane === before, Object.keys(kelvane).sort()];""")
        self.assertEqual(got, [True, ["METAL_HZ", "metal", "render", "renderSong"]])

    def test_l_a_message_webkit_cannot_carry_is_rejected_on_the_page(self):
        post = "return window.webkit.messageHandlers.kelvane.postMessage(%s)"
        plain = "; a message holds only numbers, text, true, false, null, lists and objects"
        cases = [
            ("{kind: 'state', x() {}}", "the message.x is a function"),
            ("{kind: 'setBpm', value: 120, also: [1, Symbol('s')]}", "the message.also[1] is a symbol"),
            ("{kind: 'state', deep: {node: document.body}}",
             "the message.deep.node is HTMLBodyElement, which cannot be posted"),
        ]
        for message, problem in cases:
            with self.subTest(message):
                self.assertEqual(self.page.failure(post % message), f"message: cannot be posted: {problem}{plain}")
        # What can be carried still reaches the native side, and is answered there.
        self.assertIn("revision", self.page.value(post % "{kind: 'state', skipped: undefined}"))
        self.assertEqual(self.page.value(post % "{kind: 'setBpm', value: 120}"), {"revision": self.page.native()["revision"]})


def onsets(samples, quiet=1e-4, gap=400):
    """Frames where sound starts after at least `gap` frames below `quiet`."""
    found, silent = [], gap
    for i, x in enumerate(samples):
        if abs(x) > quiet:
            if silent >= gap:
                found.append(i)
            silent = 0
        else:
            silent += 1
    return found


class MetalList(unittest.TestCase):
    """METAL_HZ shared by the page, the renders and live play; metal on the page's own context."""

    @classmethod
    def setUpClass(cls):
        cls.app = KelvaneApp(options.program, display=display).__enter__()
        cls.page = Page(cls.app)

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    HAT = "return kelvane.render([{voice: 'CH', time: 0}], 0.05)"

    def test_a_a_changed_entry_reaches_later_renders_and_live_play(self):
        page = self.page
        self.assertEqual(page.value("return [Array.isArray(kelvane.METAL_HZ), [...kelvane.METAL_HZ]]"),
                         [True, [205.3, 304.4, 369.6, 522.7, 540, 800]])
        # No bank of the default list has a harmonic within 100 Hz of 9 kHz; a 1 kHz square has its ninth.
        before = spectral_share(page.value(self.HAT), 9000)
        page.session.execute("kelvane.METAL_HZ[0] = 1000")
        after = spectral_share(page.value(self.HAT), 9000)
        self.assertGreater(after, 20 * before, (before, after))
        # The native list followed, so the live hats are built from it too.
        self.assertEqual(page.native()["metalHz"], [1000, 304.4, 369.6, 522.7, 540, 800])
        page.session.execute("kelvane.METAL_HZ[0] = 205.3")

    def test_b_an_entry_that_is_not_a_number_fails_renders_that_need_it_and_skips_live_hats(self):
        page = self.page
        page.session.execute("kelvane.METAL_HZ[2] = NaN")
        self.assertEqual(page.failure(self.HAT),
                         "notes[0] (CH at 0 s): cannot be built: TypeError: OscillatorNode: frequency must be a finite number")
        self.assertEqual(len(page.value("return kelvane.render([{voice: 'BD', time: 0}], 0.05)")), 2400)
        # Live: the demonstration pattern's hats are skipped; the transport and the lights go on.
        page.record_lights()
        start = page.session.find('button[aria-label="START / STOP"]')
        start.click()
        wait_until(lambda: page.native()["running"], timeout=5, what="the transport to run")
        time.sleep(3)
        self.assertTrue(page.native()["running"])
        page.session.execute("kelvane.METAL_HZ[2] = 369.6")
        time.sleep(1.5)
        start.click()
        wait_until(lambda: not page.native()["running"], timeout=5, what="the transport to stop")
        assert_steady_lights(self, page.lights())
        warnings = [line for line in self.app.stderr().splitlines() if "skipping notes" in line]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn("(CH on step 1: TypeError: OscillatorNode: frequency must be a finite number)", warnings[0])
        # A valid value restores the hats.
        self.assertEqual(len(page.value(self.HAT)), 2400)
        self.assertEqual(page.native()["metalHz"], [205.3, 304.4, 369.6, 522.7, 540, 800])

    def test_c_several_changes_in_one_turn_post_the_list_once_and_before_a_render(self):
        page = self.page
        revision = page.native()["revision"]
        got = page.value("""
            kelvane.METAL_HZ.push(1000);
            kelvane.METAL_HZ.sort((a, b) => b - a);
            kelvane.METAL_HZ.length = 2;
            const samples = await kelvane.render([{voice: 'OH', time: 0}], 0.05);
            const native = await window.webkit.messageHandlers.kelvane.postMessage({kind: 'state'});
            kelvane.METAL_HZ.splice(0, 2, 205.3, 304.4, 369.6, 522.7, 540, 800);
            return [samples.length, native.metalHz];""")
        self.assertEqual(got, [2400, [1000, 800]])
        self.assertEqual(page.native()["revision"], revision + 2)

    def test_d_metal_builds_the_bank_on_the_context_it_is_given(self):
        got = self.page.value("""
            const plain = kelvane.metal(new AudioContext(), 0, 0.1);
            // A context that reports what is made on it and where it is connected.
            const made = [];
            const context = new AudioContext();
            const watched = new Proxy(context, {get(target, key) {
              if (key === 'createOscillator') return () => {
                const oscillator = target.createOscillator();
                const connect = oscillator.connect.bind(oscillator);
                oscillator.connect = (into) => { made.push({oscillator, into}); return connect(into); };
                return oscillator;
              };
              const value = Reflect.get(target, key);
              return typeof value === 'function' ? value.bind(target) : value;
            }});
            const mix = kelvane.metal(watched, 0, 0.1);
            const two = [];
            kelvane.metal(new Proxy(context, {get(target, key) {
              if (key === 'createOscillator') return () => { const o = target.createOscillator(); two.push(o); return o; };
              const value = Reflect.get(target, key);
              return typeof value === 'function' ? value.bind(target) : value;
            }}), 0, 0.1, [300, 300]);
            // Rendered: the sum of six squares weighted 1/6, silent only until it opens.
            const offline = new OfflineAudioContext(1, 4800, 48000);
            kelvane.metal(offline, 0, 0.1).connect(offline.destination);
            const samples = (await offline.startRendering()).getChannelData(0);
            let peak = 0;
            for (const x of samples) peak = Math.max(peak, Math.abs(x));
            return [plain instanceof GainNode, made.length, made.every(m => m.into === mix),
                    made.map(m => m.oscillator.type), made.map(m => m.oscillator.frequency.value),
                    two.length, peak > 0.1 && peak <= 1.0001];""")
        self.assertEqual(got[0:4], [True, 6, True, ["square"] * 6])
        self.assertEqual([round(f, 1) for f in got[4]], [205.3, 304.4, 369.6, 522.7, 540, 800])
        self.assertEqual(got[5:], [2, True])


class PageLife(unittest.TestCase):
    """A reloaded page takes METAL_HZ as the native side has it; the program outlives its web process."""

    def test_reload_and_a_web_process_that_dies(self):
        with KelvaneApp(options.program, display=display) as app:
            page = Page(app)
            page.session.execute("kelvane.METAL_HZ[5] = 900")
            wait_until(lambda: page.native()["metalHz"][5] == 900, timeout=5, what="the list to be posted")
            page.session.execute("location.reload()")
            page = Page(app)
            self.assertEqual(page.value("return [...kelvane.METAL_HZ]"), [205.3, 304.4, 369.6, 522.7, 540, 900])
            self.assertEqual(len(page.value("return kelvane.render([], 0.1)")), 4800)

            # The page's process is killed: the program goes on and loads the panel again.
            pid = web_process_of(app.process.pid)
            self.assertIsNotNone(pid)
            os.kill(pid, 9)
            wait_until(lambda: "the panel's web process crashed; reloading the panel" in app.stderr(), timeout=15,
                       what="the program to notice")
            self.assertIsNone(app.process.poll(), "the program ended with its web process")
            wait_until(lambda: web_process_of(app.process.pid) not in (None, pid), timeout=10,
                       what="a new web process for the panel")


if __name__ == "__main__":
    def configure(parsed, shared_display):
        global options, display
        options, display = parsed, shared_display

    run_gui_tests([Renders, MetalList, PageLife], configure)
