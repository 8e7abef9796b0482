"""End-to-end: the front panel in the real program's window, driven through WebKit's WebDriver.

    panel_test.py --program build/release/kelvane --artifacts DIR

What the page shows is read from the page; what the drum machine plays is read from the native
side through the bridge's "state" message (the song it schedules, the master volume, whether the
transport runs, and how many edits it has accepted). Exits 77 (skipped) only when a tool for the
display is missing outside CI. Screenshots land in DIR.
"""

import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

from gui_tests import run_gui_tests
from kelvane_app import KelvaneApp
from webdriver import Keys, wait_until

options = None
display = None

INSTRUMENTS = ["BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB", "CY", "OH", "CH"]
TRACKS = ["AC"] + INSTRUMENTS
COLUMNS = [  # code, title, knobs, alternate title
    ("BD", "BASS DRUM", ["level", "tone", "decay"], None),
    ("SD", "SNARE DRUM", ["level", "tone", "snappy"], None),
    ("LT", "LOW TOM", ["level", "tuning"], "LOW CONGA"),
    ("MT", "MID TOM", ["level", "tuning"], "MID CONGA"),
    ("HT", "HI TOM", ["level", "tuning"], "HI CONGA"),
    ("RS", "RIM SHOT", ["level"], "CLAVES"),
    ("CP", "HAND CLAP", ["level"], "MARACAS"),
    ("CB", "COW BELL", ["level"], None),
    ("CY", "CYMBAL", ["level", "tone", "decay"], None),
    ("OH", "OPEN HIHAT", ["level", "decay"], None),
    ("CH", "CLSD HIHAT", ["level"], None),
]
DEMO_A = {"BD": [0, 6, 8, 10], "SD": [4, 12], "CH": [0, 2, 4, 6, 8, 10, 12], "OH": [14], "CP": [12],
          "CB": [7], "AC": [0, 8]}

# Reads the panel back as a tree of {tag, class, text, attrs, kids}: text only for elements without
# element children; the attributes that carry the panel's meaning.
DESCRIBE = """
const keep = ['role', 'tabindex', 'aria-label', 'aria-valuemin', 'aria-valuemax', 'aria-valuenow',
              'aria-valuetext', 'aria-pressed', 'id'];
const describe = (e) => {
  const node = {tag: e.tagName.toLowerCase(), class: e.getAttribute('class') || ''};
  const attrs = {};
  for (const a of keep) if (e.hasAttribute(a)) attrs[a] = e.getAttribute(a);
  if (Object.keys(attrs).length) node.attrs = attrs;
  if (e.children.length) node.kids = [...e.children].map(describe);
  else node.text = e.textContent;
  return node;
};
return describe(document.getElementById('panel'));
"""


def el(tag, cls="", text=None, kids=None, **attrs):
    node = {"tag": tag, "class": cls}
    attrs = {k.replace("_", "-"): v for k, v in attrs.items()}
    if attrs:
        node["attrs"] = attrs
    if kids is not None:
        node["kids"] = kids
    else:
        node["text"] = text or ""
    return node


def shortest(x):
    return f"{round(x, 3):.3f}".rstrip("0").rstrip(".")


def knob(label, caption, classes, value, lo=0, hi=1, text=None):
    attrs = {"tabindex": "0", "role": "slider", "aria_label": label, "aria_valuemin": str(lo),
             "aria_valuemax": str(hi), "aria_valuenow": shortest(value)}
    if text is not None:
        attrs["aria_valuetext"] = text
    return el("div", "knob-wrap", kids=[el("div", f"knob {classes}", **attrs), el("span", "knob-label", caption)])


def expected_panel():
    """The panel at start-up: the demonstration song, BD selected."""
    columns = [el("div", "column", kids=[el("div", "name", "ACCENT"), knob("ACCENT level", "LEVEL", "grey", 0.5)])]
    for code, title, knobs, alt in COLUMNS:
        # The name plate auditions the instrument.
        kids = [el("div", "name audition", f"{title} / {alt}" if alt else title)]
        for k in knobs:
            kids.append(knob(f"{title} {k}", k.upper(), "orange" if k == "level" else "cream",
                             0.8 if k == "level" else 0.5))
        if alt:
            kids.append(el("button", "switch", "", aria_label=alt, aria_pressed="false"))
            # What each way of the switch selects, the voice that plays lit.
            kids.append(el("div", "switch-caption", kids=[el("span", "", f"▲ {alt}"), el("span", "lit", f"▼ {title}")]))
        columns.append(el("div", "column", kids=kids))
    columns.append(el("div", "column", kids=[el("div", "name", "MASTER VOLUME"),
                                             knob("MASTER volume", "VOLUME", "grey", 0.8)]))
    variation = el("div", "knob-wrap", kids=[
        el("div", "variation", role="group", aria_label="BASIC / VARIATION", kids=[
            el("button", "var", x, aria_label=f"Variation {x}", aria_pressed="true" if x == "A" else "false")
            for x in ("A", "AB", "B")]),
        el("span", "knob-label", "BASIC / VARIATION"),
        # Which pattern sounds ("now") and which the steps edit (pressed).
        el("div", "patterns", role="group", aria_label="PATTERN", kids=[
            el("button", "pat", x, aria_label=f"Pattern {x}", aria_pressed="true" if x == "A" else "false")
            for x in ("A", "B")])])
    tempo_box = el("div", "tempo-box", kids=[
        el("span", "readout", "120.0 BPM", tabindex="0", role="textbox", aria_label="TEMPO BPM"),
        el("button", "tap", "TAP", aria_label="TAP tempo")])
    controls = el("div", "controls", kids=[
        knob("TEMPO", "TEMPO", "grey tempo", math.log10(4), text="120 BPM"),
        tempo_box,
        variation,
        el("button", "start", "START / STOP", aria_label="START / STOP", aria_pressed="false"),
        knob("INSTRUMENT SELECT", "INSTRUMENT SELECT", "grey select", 1, 0, 11, text="BD")])
    cells = [el("div", "cell", kids=[
        el("span", "num", str(i)),
        el("button", "step", aria_label=f"Step {i}", aria_pressed="true" if i - 1 in DEMO_A["BD"] else "false",
           kids=[el("span", "led", "")]),
        el("span", "inst selected" if i == 2 else "inst", TRACKS[i - 1] if i <= 12 else "")]) for i in range(1, 17)]
    return el("main", "", id="panel", kids=[
        el("section", "top", kids=columns),
        el("header", "brand", kids=[el("span", "script", "Kelvane"), el("span", "model", "KV-16"),
                                    el("span", "cc", "Rhythm Synthesizer")]),
        el("section", "bottom", kids=[controls, el("div", "steps", kids=cells)])])


def focus_order():
    order = ["ACCENT level"]
    for _, title, knobs, alt in COLUMNS:
        order += [f"{title} {k}" for k in knobs] + ([alt] if alt else [])
    # The pattern buttons are out of the order until AB is chosen.
    order += ["MASTER volume", "TEMPO", "TEMPO BPM", "TAP tempo", "Variation A", "Variation AB", "Variation B", "START / STOP",
              "INSTRUMENT SELECT"] + [f"Step {i}" for i in range(1, 17)]
    return order


class Panel:
    """What a test needs of the page and of the native side behind it."""

    def __init__(self, app):
        self.app, self.session = app, app.session
        wait_until(lambda: self.session.execute("return document.querySelectorAll('#panel .step').length") == 16,
                   timeout=20, what="the panel to be built")

    def native(self):
        return self.session.execute("return window.webkit.messageHandlers.kelvane.postMessage({kind: 'state'})")

    def knob(self, label):
        return self.session.find(f'.knob[aria-label="{label}"]')

    def button(self, label):
        return self.session.find(f'button[aria-label="{label}"]')

    def knob_state(self, label):
        return self.session.execute("""
            const k = document.querySelector(`.knob[aria-label="${arguments[0]}"]`);
            return {now: k.getAttribute('aria-valuenow'), text: k.getAttribute('aria-valuetext'),
                    v: k.style.getPropertyValue('--v')};""", label)

    def keys(self, label, *keys):
        """Focuses the knob and presses each key in turn; a (modifier, key) pair is a chord."""
        self.session.execute('document.querySelector(`.knob[aria-label="${arguments[0]}"]`).focus()', label)
        actions = self.session.actions()
        for key in keys:
            modifier, key = key if isinstance(key, tuple) else (None, key)
            if modifier:
                actions.key_down(modifier)
            actions.key_down(key).key_up(key)
            if modifier:
                actions.key_up(modifier)
        actions.perform()

    def readout(self):
        return self.session.execute("return document.querySelector('.readout').textContent")

    def drag_trace(self, label, moves, shift=False):
        """Presses on the knob's centre, moves the pointer to each offset in turn (dy, or (dx, dy)),
        releases (all with Shift held if asked); returns aria-valuenow after each move."""
        self.session.execute("""
            const k = document.querySelector(`.knob[aria-label="${arguments[0]}"]`);
            window.trace = [];
            window.traceObserver = new MutationObserver(() => trace.push(k.getAttribute('aria-valuenow')));
            traceObserver.observe(k, {attributes: true, attributeFilter: ['aria-valuenow']});""", label)
        element = self.knob(label)
        actions = self.session.actions()
        if shift:
            actions.key_down(Keys.SHIFT)
        actions.move_to(element).press()
        for move in moves:
            dx, dy = move if isinstance(move, tuple) else (0, move)
            actions.move_to(element, dx, dy)
        actions.release()
        if shift:
            actions.key_up(Keys.SHIFT)
        actions.perform()
        return self.session.execute("traceObserver.disconnect(); return trace")

    def pressed_steps(self):
        return self.session.execute(
            "return [...document.querySelectorAll('.step')].flatMap((b, i) => "
            "b.getAttribute('aria-pressed') === 'true' ? [i] : [])")

    def lit_steps(self):
        return self.session.execute(
            "return [...document.querySelectorAll('.step')].flatMap((b, i) => b.classList.contains('now') ? [i] : [])")


def steps_of(row):
    return [i for i, on in enumerate(row) if on]


class OneStart(unittest.TestCase):
    """Cases that share one start of the program, run in name order."""

    @classmethod
    def setUpClass(cls):
        cls.app = KelvaneApp(options.program, display=display).__enter__()
        cls.panel = Panel(cls.app)
        cls.session = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)


class StartUp(OneStart):
    """The panel as the program opens it; nothing is touched until the layout checks at the end."""

    def test_0_screenshot_at_start(self):
        self.panel.session.settle()
        self.app.screenshot(os.path.join(options.artifacts, "panel-start.png"))

    def test_a_element_tree_matches_the_layout(self):
        self.assertEqual(self.session.execute(DESCRIBE), expected_panel())
        self.assertEqual(self.session.execute("return document.querySelectorAll('.top > .column').length"), 13)

    def test_b_start_up_state(self):
        panel = self.panel
        self.assertEqual(panel.pressed_steps(), [0, 6, 8, 10])
        self.assertEqual(panel.knob_state("INSTRUMENT SELECT")["text"], "BD")
        self.assertEqual(panel.knob_state("TEMPO")["text"], "120 BPM")
        self.assertEqual(panel.button("Variation A").attribute("aria-pressed"), "true")
        self.assertEqual(panel.button("START / STOP").attribute("aria-pressed"), "false")
        self.assertEqual(self.session.execute(
            "return [...document.querySelectorAll('.switch')].map(s => s.getAttribute('aria-pressed'))"),
            ["false"] * 5)
        self.assertEqual(panel.lit_steps(), [])
        # Building the panel wrote nothing: the native song is the demonstration song, untouched.
        state = panel.native()
        self.assertEqual(state["revision"], 0)
        self.assertFalse(state["running"])
        self.assertEqual(state["masterVolume"], 0.8)
        song = state["song"]
        self.assertEqual(song["bpm"], 120)
        self.assertEqual(song["variation"], "A")
        self.assertEqual({t: steps_of(r) for t, r in song["patterns"][0].items() if any(r)}, DEMO_A)
        self.assertFalse(any(any(r) for r in song["patterns"][1].values()))

    def test_c_knob_rotations_and_finishes(self):
        looks = self.session.execute("""
            return [...document.querySelectorAll('.knob')].map(k => {
              const c = getComputedStyle(k);
              const m = new DOMMatrix(c.transform);
              return [k.getAttribute('aria-label'), Math.atan2(m.b, m.a) * 180 / Math.PI, c.width,
                      c.backgroundImage.startsWith('radial-gradient') ? c.backgroundImage : 'none'];
            });""")
        angles = {label: angle for label, angle, _, _ in looks}
        for label, angle in angles.items():
            if label.endswith(" level") or label == "MASTER volume":
                want = -135 + 0.5 * 270 if label == "ACCENT level" else 81
            elif label == "TEMPO":
                want = math.log10(4) * 270 - 135
            elif label == "INSTRUMENT SELECT":
                want = 1 / 11 * 270 - 135
            else:
                want = 0
            with self.subTest(label):
                self.assertAlmostEqual(angle, want, delta=0.05)
        self.assertAlmostEqual(angles["TEMPO"], 27.56, delta=0.05)
        self.assertAlmostEqual(angles["INSTRUMENT SELECT"], -110.45, delta=0.05)
        widths = {label: width for label, _, width, _ in looks}
        self.assertEqual({widths["TEMPO"], widths["INSTRUMENT SELECT"]}, {"64px"})
        self.assertEqual({w for label, w in widths.items() if label not in ("TEMPO", "INSTRUMENT SELECT")}, {"44px"})
        finishes = {label: image for label, _, _, image in looks}
        self.assertIn("rgb(232, 100, 42)", finishes["BASS DRUM level"])   # orange
        self.assertIn("rgb(235, 227, 203)", finishes["BASS DRUM tone"])   # cream
        self.assertIn("rgb(141, 141, 141)", finishes["TEMPO"])            # grey

    def test_d_focus_order(self):
        order = focus_order()
        self.session.execute('document.querySelector(".knob").focus()')
        seen = [self.session.execute("return document.activeElement.getAttribute('aria-label')")]
        for _ in order[1:]:
            self.session.actions().key_down(Keys.TAB).key_up(Keys.TAB).perform()
            seen.append(self.session.execute("return document.activeElement.getAttribute('aria-label')"))
        self.assertEqual(seen, order)
        self.assertEqual(self.panel.native()["revision"], 0, "Tab turned a knob")

    def test_e_led_states_in_styles_and_pixels(self):
        # Step 1 is set, step 2 is not; a running mark on step 1 and on step 2 shows pale yellow on both.
        leds = lambda: self.session.execute(
            "return [0, 1].map(i => getComputedStyle(document.querySelectorAll('.led')[i]).backgroundColor)")
        self.assertEqual(leds(), ["rgb(255, 59, 36)", "rgb(90, 20, 16)"])
        shot = os.path.join(options.artifacts, "leds.png")
        self.session.screenshot(shot)
        centres = self.session.execute("""
            return [0, 1].map(i => { const r = document.querySelectorAll('.led')[i].getBoundingClientRect();
                                     return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; });""")
        self.assertColourNear(pixel(shot, *centres[0]), (255, 59, 36))
        self.assertColourNear(pixel(shot, *centres[1]), (90, 20, 16))
        # The running mark, as the transport sets it (this start of the program never plays).
        self.session.execute("document.querySelectorAll('.step').forEach((b, i) => b.classList.toggle('now', i < 2))")
        self.assertEqual(leds(), ["rgb(255, 242, 176)"] * 2)
        self.panel.session.settle()
        self.session.screenshot(shot)
        self.assertColourNear(pixel(shot, *centres[0]), (255, 242, 176))
        self.assertColourNear(pixel(shot, *centres[1]), (255, 242, 176))
        outline = self.session.execute("const c = getComputedStyle(document.querySelector('.step.now'));"
                                       "return [c.outlineStyle, c.outlineWidth, c.outlineOffset, c.outlineColor]")
        self.assertEqual(outline, ["solid", "3px", "-3px", "rgba(255, 255, 255, 0.533)"])
        self.session.execute("document.querySelectorAll('.step').forEach(b => b.classList.remove('now'))")

    def assertColourNear(self, got, want, tolerance=12):
        self.assertTrue(all(abs(g - w) <= tolerance for g, w in zip(got, want)), f"pixel {got}, expected {want}")

    def test_g_panel_fills_a_narrow_window_and_centres_in_a_wide_one(self):
        for width, panel_width, left in ((1000, 1000, 0), (1600, 1280, 160)):
            with self.subTest(width=width):
                self.resize(width, 720)
                rect = self.session.execute(
                    "const r = document.getElementById('panel').getBoundingClientRect();"
                    "return [innerWidth, r.width, r.left, r.bottom, innerHeight,"
                    " getComputedStyle(document.body).backgroundColor]")
                self.assertEqual(rect[0], width)
                self.assertAlmostEqual(rect[1], panel_width, delta=0.5)
                self.assertAlmostEqual(rect[2], left, delta=0.5)
                self.assertGreaterEqual(rect[3], rect[4] - 0.5, "the panel is as tall as the window")
                self.assertEqual(rect[5], "rgb(13, 13, 13)")
                self.app.screenshot(os.path.join(options.artifacts, f"panel-{width}.png"))
        self.resize(1280, 720)

    def resize(self, width, height):
        window = self.app.main_window()
        menu_bar = window.height - self.session.execute("return innerHeight")
        self.app._x("xdotool", "windowsize", "--sync", str(int(window.id, 16)), str(width), str(height + menu_bar))
        wait_until(lambda: self.session.execute("return innerWidth") == width, timeout=10, what=f"width {width}")


def pixel(path, x, y):
    """The colour at CSS pixel (x, y) of a screenshot, as (r, g, b)."""
    out = subprocess.run(["convert", path, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                         check=True, capture_output=True, text=True).stdout
    values = out.splitlines()[1].split("(")[1].split(")")[0].split(",")
    return tuple(round(float(v)) for v in values[:3])


class Controls(OneStart):
    """Knobs, switches and steps on one start of the program; each case leaves what the next expects."""

    def edits(self, action):
        """Runs `action`; returns how many edits the native side took and its song afterwards."""
        before = self.panel.native()["revision"]
        action()
        state = self.panel.native()
        return state["revision"] - before, state["song"]

    def test_a_knob_keys(self):
        p = self.panel
        # (knob, keys, aria-valuenow, --v, edits, where the value lands, its value there)
        cases = [
            ("BASS DRUM level", [], "0.8", 0.8, 0, ("kit", "BD", "level"), 0.8),
            ("BASS DRUM level", [Keys.ARROW_UP], "0.85", 0.85, 1, ("kit", "BD", "level"), 0.8500000000000001),
            ("BASS DRUM level", [Keys.END], "1", 1, 1, ("kit", "BD", "level"), 1),
            ("BASS DRUM level", [Keys.ARROW_UP], "1", 1, 1, ("kit", "BD", "level"), 1),  # at the end: still calls back
            ("BASS DRUM level", [Keys.ARROW_RIGHT], "1", 1, 1, ("kit", "BD", "level"), 1),
            ("BASS DRUM level", [Keys.HOME], "0", 0, 1, ("kit", "BD", "level"), 0),
            ("BASS DRUM level", [Keys.ARROW_LEFT, Keys.ARROW_DOWN], "0", 0, 2, ("kit", "BD", "level"), 0),
            ("SNARE DRUM snappy", [Keys.ARROW_DOWN], "0.45", 0.45, 1, ("kit", "SD", "snappy"), 0.45),
            ("LOW TOM tuning", [Keys.ARROW_UP] * 3, "0.65", 0.65, 3, ("kit", "LT", "tuning"), 0.5 + 0.05 + 0.05 + 0.05),
            ("ACCENT level", ["x", Keys.ENTER, Keys.PAGE_UP], "0.5", 0.5, 0, ("accent",), 0.5),
            ("ACCENT level", [Keys.ARROW_UP], "0.55", 0.55, 1, ("accent",), 0.55),
        ]
        for label, keys, now, v, edits, where, value in cases:
            with self.subTest(label=label, keys=keys):
                taken, song = self.edits(lambda: p.keys(label, *keys) if keys else None)
                state = p.knob_state(label)
                self.assertEqual(state["now"], now)
                self.assertAlmostEqual(float(state["v"]), v, places=12)
                self.assertIsNone(state["text"], "a knob without a value text has no aria-valuetext")
                self.assertEqual(taken, edits)
                got = song
                for key in where:
                    got = got[key]
                self.assertEqual(got, value)
        # The six keys do not scroll the page.
        self.assertEqual(p.session.execute("return [scrollX, scrollY]"), [0, 0])

    def test_b_knob_drags(self):
        p = self.panel
        # 150 px span the whole range: 75 px up from the middle reach the top, further stays there,
        # and the press position gives back the value at the press.
        self.assertEqual(p.drag_trace("BASS DRUM tone", [-75, -125, 0]), ["1", "1", "0.5"])
        self.assertEqual(p.native()["song"]["kit"]["BD"]["tone"], 0.5)
        self.assertEqual(p.drag_trace("BASS DRUM decay", [30, 20]), ["0.3", "0.367"])
        self.assertAlmostEqual(p.native()["song"]["kit"]["BD"]["decay"], 0.5 - 20 / 150, places=12)
        # The 0..11 selector: one position per 12 px, none before: 8 and 11 px keep position 1,
        # 12 px reach 2, 23 px stay there.
        self.assertEqual(p.drag_trace("INSTRUMENT SELECT", [-8, -11]), ["1", "1"])
        self.assertEqual(p.knob_state("INSTRUMENT SELECT")["text"], "BD")
        self.assertEqual(p.drag_trace("INSTRUMENT SELECT", [-12, -23]), ["2", "2"])
        self.assertEqual(p.knob_state("INSTRUMENT SELECT")["text"], "SD")
        self.assertEqual(p.pressed_steps(), [4, 12])
        # Horizontal movement turns nothing.
        self.assertEqual(p.drag_trace("ACCENT level", [(40, 0), (-40, 0)]), ["0.55", "0.55"])
        # With Shift held a drag is a tenth as fine: 30 px move a twentieth of the range.
        self.assertEqual(p.drag_trace("BASS DRUM decay", [-30], shift=True), ["0.387"])
        self.assertAlmostEqual(p.native()["song"]["kit"]["BD"]["decay"], 0.5 - 20 / 150 + 3 / 150, places=12)
        p.keys("INSTRUMENT SELECT", Keys.ARROW_DOWN)

    def test_c_instrument_select_and_variations(self):
        p = self.panel
        # (action, selected track shown, variation pressed, steps shown)
        cases = [
            (lambda: p.keys("INSTRUMENT SELECT", Keys.HOME), "AC", "A", DEMO_A["AC"]),
            (lambda: p.keys("INSTRUMENT SELECT", Keys.END), "CH", "A", DEMO_A["CH"]),
            (lambda: p.button("Variation B").click(), "CH", "B", []),
            (lambda: p.button("Variation AB").click(), "CH", "AB", DEMO_A["CH"]),
            (lambda: p.keys("INSTRUMENT SELECT", Keys.HOME, Keys.ARROW_UP), "BD", "AB", DEMO_A["BD"]),
            (lambda: p.button("Variation A").click(), "BD", "A", DEMO_A["BD"]),
        ]
        for action, track, variation, steps in cases:
            action()
            with self.subTest(track=track, variation=variation):
                self.assertEqual(p.knob_state("INSTRUMENT SELECT")["text"], track)
                self.assertEqual(p.pressed_steps(), steps)
                pressed = [b.attribute("aria-label") for b in p.session.find_all(".var")
                           if b.attribute("aria-pressed") == "true"]
                self.assertEqual(pressed, [f"Variation {variation}"])
                self.assertEqual(p.native()["song"]["variation"], variation)

    def test_d_steps_edit_the_shown_pattern(self):
        p = self.panel
        step3 = p.button("Step 3")
        # Under AB the buttons edit pattern A; under B pattern B.
        for variation, pattern in (("AB", 0), ("B", 1)):
            p.button(f"Variation {variation}").click()
            before = p.native()["song"]["patterns"]
            step3.click()
            after = p.native()["song"]["patterns"]
            with self.subTest(variation=variation):
                self.assertTrue(after[pattern]["BD"][2])
                self.assertIn(2, p.pressed_steps())
                changed = [(i, t) for i in (0, 1) for t in TRACKS if after[i][t] != before[i][t]]
                self.assertEqual(changed, [(pattern, "BD")])
            step3.click()  # a second press restores the pattern
            self.assertEqual(p.native()["song"]["patterns"], before)
            self.assertNotIn(2, p.pressed_steps())
        p.button("Variation A").click()
        # The accent row is edited like any other.
        p.keys("INSTRUMENT SELECT", Keys.HOME)
        p.button("Step 16").click()
        self.assertTrue(p.native()["song"]["patterns"][0]["AC"][15])
        self.assertEqual(p.pressed_steps(), [0, 8, 15])
        p.button("Step 16").click()
        p.keys("INSTRUMENT SELECT", Keys.ARROW_UP)

    def test_e_switches(self):
        p = self.panel
        switch = p.button("LOW CONGA")
        for pressed in ("true", "false"):
            switch.click()
            self.assertEqual(switch.attribute("aria-pressed"), pressed)
            self.assertEqual(p.native()["song"]["alt"].get("LT", False), pressed == "true")

    def test_f_tempo(self):
        p = self.panel
        # Arrows step 1 BPM, Shift + arrows 0.1, landing on tidy values in the song (no float noise
        # from the log scale); the readout follows. (keys, value text, readout, bpm in the song)
        cases = [
            ([Keys.ARROW_UP], "121 BPM", "121.0 BPM", 121),
            ([Keys.ARROW_DOWN, Keys.ARROW_DOWN], "119 BPM", "119.0 BPM", 119),
            ([(Keys.SHIFT, Keys.ARROW_UP)] * 3, "119 BPM", "119.3 BPM", 119.3),
            ([(Keys.SHIFT, Keys.ARROW_LEFT)], "119 BPM", "119.2 BPM", 119.2),
            ([Keys.END], "300 BPM", "300.0 BPM", 300),
            ([Keys.ARROW_UP], "300 BPM", "300.0 BPM", 300),
            ([Keys.HOME], "30 BPM", "30.0 BPM", 30),
            ([Keys.ARROW_DOWN], "30 BPM", "30.0 BPM", 30),
        ]
        for keys, text, readout, bpm in cases:
            with self.subTest(readout=readout):
                p.keys("TEMPO", *keys)
                self.assertEqual(p.knob_state("TEMPO")["text"], text)
                self.assertEqual(p.readout(), readout)
                self.assertEqual(p.native()["song"]["bpm"], bpm)
        # A drag lands on a tenth of a BPM too, and the readout shows each value on the way.
        p.keys("TEMPO", Keys.HOME)
        p.session.execute("""
            const r = document.querySelector('.readout');
            window.readouts = [];
            window.readoutObserver = new MutationObserver(() => readouts.push(r.textContent));
            readoutObserver.observe(r, {childList: true, characterData: true, subtree: true});""")
        p.drag_trace("TEMPO", [-20, -47])
        shown = p.session.execute("readoutObserver.disconnect(); return readouts")
        bpm = p.native()["song"]["bpm"]
        self.assertEqual(round(bpm, 1), bpm)
        self.assertAlmostEqual(bpm, 30 * 10 ** (47 / 150), delta=0.05)
        self.assertEqual(shown, [f"{30 * 10 ** (20 / 150):.1f} BPM", f"{bpm:.1f} BPM"])
        p.keys("TEMPO", Keys.HOME)

    def test_g_master_volume(self):
        p = self.panel
        p.keys("MASTER volume", Keys.ARROW_DOWN)
        state = p.native()
        self.assertAlmostEqual(state["masterVolume"], 0.75, places=12)
        self.assertFalse(state["running"], "moving the volume does not start anything")


class Newcomer(OneStart):
    """A newcomer's path with no guesswork: choose a track by its label, set steps, set the tempo
    by typing and by tapping, turn and reset knobs with the wheel and a double-click."""

    def label(self, track):
        return self.session.find_all(".inst")[TRACKS.index(track)]

    def labels(self):
        return self.session.execute(
            "return [...document.querySelectorAll('.inst')].slice(0, 12).map(l => [l.textContent, l.className])")

    def double_click(self, element):
        self.session.actions().move_to(element).press().release().press().release().perform()

    def type_tempo(self, text, start="double-click"):
        readout = self.session.find(".readout")
        if start == "double-click":
            self.double_click(readout)
        else:
            self.session.execute("document.querySelector('.readout').focus()")
            self.session.actions().key_down(Keys.ENTER).key_up(Keys.ENTER).perform()
        wait_until(lambda: readout.attribute("contenteditable") == "true", timeout=5, what="the readout to edit")
        self.session.actions().type(text).key_down(Keys.ENTER).key_up(Keys.ENTER).perform()

    def test_a_a_label_chooses_its_track_and_is_lit(self):
        p = self.panel
        self.label("SD").click()
        self.assertEqual(p.knob_state("INSTRUMENT SELECT")["now"], "2")
        self.assertEqual(p.knob_state("INSTRUMENT SELECT")["text"], "SD")
        self.assertEqual(p.pressed_steps(), DEMO_A["SD"])
        lit = [text for text, cls in self.labels() if "selected" in cls.split()]
        self.assertEqual(lit, ["SD"])
        looks = self.session.execute(
            "return [...document.querySelectorAll('.inst')].slice(1, 3).map(l => getComputedStyle(l).color)")
        self.assertEqual(looks, ["rgb(29, 29, 29)", "rgb(255, 59, 36)"], "BD plain, SD lit red")
        for step in (1, 3, 9, 15):
            p.button(f"Step {step}").click()
        self.assertEqual(p.pressed_steps(), [0, 2, 4, 8, 12, 14])
        self.assertEqual(steps_of(p.native()["song"]["patterns"][0]["SD"]), [0, 2, 4, 8, 12, 14])
        # The knob turns the labels too; the accent label chooses the accent row.
        p.keys("INSTRUMENT SELECT", Keys.END)
        self.assertEqual([t for t, c in self.labels() if "selected" in c.split()], ["CH"])
        self.label("AC").click()
        self.assertEqual(p.knob_state("INSTRUMENT SELECT")["text"], "AC")
        self.assertEqual(p.pressed_steps(), DEMO_A["AC"])
        self.label("BD").click()

    def test_b_labels_and_captions_name_the_voice_that_plays(self):
        p = self.panel
        switches = [("LOW CONGA", "LT", "LC"), ("MID CONGA", "MT", "MC"), ("HI CONGA", "HT", "HC"),
                    ("CLAVES", "RS", "CL"), ("MARACAS", "CP", "MA")]
        for alt, track, voice in switches:
            p.button(alt).click()
        shown = [text for text, _ in self.labels()]
        self.assertEqual(shown, ["AC", "BD", "SD", "LC", "MC", "HC", "CL", "MA", "CB", "CY", "OH", "CH"])
        captions = self.session.execute(
            "return [...document.querySelectorAll('.switch-caption')].map(c => c.querySelector('.lit').textContent)")
        self.assertEqual(captions, ["▲ LOW CONGA", "▲ MID CONGA", "▲ HI CONGA", "▲ CLAVES", "▲ MARACAS"])
        self.panel.session.settle()
        self.app.screenshot(os.path.join(options.artifacts, "panel-alternate-voices.png"))
        for alt, track, voice in switches:
            p.button(alt).click()
        self.assertEqual([text for text, _ in self.labels()], TRACKS)
        self.assertEqual(p.native()["song"]["alt"], {t: False for _, t, _ in switches})

    def test_c_a_name_plate_plays_its_instrument_while_stopped(self):
        # The messages the page posts, and the replies, as the page sees them.
        self.session.execute("""
            // The handler object takes no properties of its own; its prototype's method is wrapped.
            const proto = Object.getPrototypeOf(window.webkit.messageHandlers.kelvane);
            const post = proto.postMessage;
            window.auditions = [];
            proto.postMessage = function (message) {
              const reply = post.call(this, message);
              if (message.kind === 'audition')
                reply.then(r => auditions.push([message.instrument, r]), e => auditions.push([message.instrument, e.message]));
              return reply;
            };""")
        before = self.panel.native()
        plates = {e.text: e for e in self.session.find_all(".name")}
        plates["HAND CLAP / MARACAS"].click()
        self.panel.button("MARACAS").click()
        plates["HAND CLAP / MARACAS"].click()
        plates["BASS DRUM"].click()
        plates["ACCENT"].click()  # not an instrument: plays nothing
        wait_until(lambda: len(self.session.execute("return auditions")) == 3, timeout=10, what="three auditions")
        self.assertEqual(self.session.execute("return auditions"),
                         [["CP", {"voice": "CP"}], ["CP", {"voice": "MA"}], ["BD", {"voice": "BD"}]])
        self.panel.button("MARACAS").click()
        after = self.panel.native()
        self.assertFalse(after["running"])
        self.assertEqual(after["revision"], before["revision"] + 2, "only the two switch presses are edits")

    def test_d_typed_tempo(self):
        p = self.panel
        p.keys("TEMPO", Keys.ARROW_UP, (Keys.SHIFT, Keys.ARROW_UP))
        self.assertEqual(p.native()["song"]["bpm"], 121.1)
        self.type_tempo("120")
        self.assertEqual(p.readout(), "120.0 BPM")
        bpm = p.native()["song"]["bpm"]
        self.assertEqual((bpm, repr(float(bpm))), (120, "120.0"), "exactly 120")
        self.assertEqual(p.knob_state("TEMPO")["now"], shortest(math.log10(4)))
        # Refused without change, saying why: text, out of range, empty; Escape keeps the tempo.
        revision = p.native()["revision"]
        for text in ("abc", "400", "29.9", "1e2", Keys.BACKSPACE):
            with self.subTest(text=text):
                self.type_tempo(text, start="enter")
                self.assertEqual(p.readout(), "120.0 BPM")
                self.assertEqual(self.session.find(".readout").attribute("aria-invalid"), "true")
                self.assertIn("30 to 300", self.session.find(".tempo-refused").text)
        self.panel.session.settle()
        self.app.screenshot(os.path.join(options.artifacts, "tempo-refused.png"))
        self.type_tempo("87.5 bpm", start="enter")
        self.assertEqual(p.native()["song"]["bpm"], 87.5)
        self.assertEqual(self.session.execute("return document.querySelectorAll('.tempo-refused').length"), 0)
        self.type_tempo("120")
        self.assertEqual(p.native()["revision"], revision + 2)

    def tap_and_check(self, tap):
        """Taps four times 0.5 s apart with `tap(actions)`; checks the song's tempo against the
        spacing of the taps as the page timed them."""
        self.session.execute("""
            if (!window.taps) {
              const note = (event) => taps.push(event.timeStamp);
              document.querySelector('.tap').addEventListener('pointerdown', note);
              document.addEventListener('keydown', (event) => { if (event.key === 't') note(event); });
            }
            window.taps = [];""")
        actions = self.session.actions()
        for i in range(4):
            if i:
                actions.pause(500)
            tap(actions)
        actions.perform()
        wait_until(lambda: len(self.session.execute("return taps")) >= 4, timeout=10, what="four taps")
        taps = self.session.execute("return taps")[-4:]
        # The taps as the page timed them: the driver's 500 ms pauses come out longer under load,
        # so the tempo is judged against the spacing that was actually tapped.
        tapped = 60000 / ((taps[-1] - taps[0]) / 3)
        bpm = self.panel.native()["song"]["bpm"]
        print(f"\n    taps at {[round(t - taps[0], 1) for t in taps]} ms: {tapped:.2f} BPM tapped, {bpm} BPM set",
              file=sys.stderr)
        self.assertAlmostEqual(bpm, tapped, delta=0.051, msg=f"taps at {taps}")
        self.assertEqual(round(bpm, 1), bpm)
        self.assertEqual(self.panel.readout(), f"{bpm:.1f} BPM")
        return bpm

    def test_e_tap_tempo(self):
        p = self.panel
        p.keys("TEMPO", Keys.HOME)
        tap = self.session.find(".tap")
        self.tap_and_check(lambda actions: actions.move_to(tap).press().release())
        p.keys("TEMPO", Keys.HOME)
        time.sleep(2.1)  # a fresh count
        self.session.execute("document.querySelector('.readout').blur()")
        self.tap_and_check(lambda actions: actions.key_down("t").key_up("t"))
        self.assertEqual(p.knob_state("TEMPO")["now"], shortest(math.log10(p.native()["song"]["bpm"] / 30)))
        # Taps the page's own timer makes 500 ms apart: 120 ± 1, judged by their timestamps too.
        time.sleep(2.1)
        taps = self.session.execute_async("""
            const done = arguments[arguments.length - 1];
            const times = [];
            const tapOnce = () => {
              const event = new KeyboardEvent('keydown', {key: 't', bubbles: true});
              times.push(event.timeStamp);
              document.body.dispatchEvent(event);
              if (times.length < 4) setTimeout(tapOnce, 500 - (performance.now() - times[times.length - 1]) + 0);
              else done(times);
            };
            tapOnce();""")
        tapped = 60000 / ((taps[-1] - taps[0]) / 3)
        bpm = p.native()["song"]["bpm"]
        print(f"    page-timed taps at {[round(t - taps[0], 1) for t in taps]} ms: {tapped:.2f} BPM tapped, "
              f"{bpm} BPM set", file=sys.stderr)
        self.assertAlmostEqual(bpm, tapped, delta=0.051, msg=f"taps at {taps}")
        if abs(tapped - 120) <= 1:
            self.assertAlmostEqual(bpm, 120, delta=1)

    def test_f_wheel_and_double_click(self):
        p = self.panel
        self.type_tempo("120")
        # (knob, wheel deltaY, Shift, aria-valuenow after, where in the native state, value there)
        cases = [
            ("BASS DRUM level", -100, False, "0.85", ("song", "kit", "BD", "level"), 0.8500000000000001),
            ("BASS DRUM level", -100, False, "0.9", ("song", "kit", "BD", "level"), 0.9000000000000001),
            ("BASS DRUM level", 100, False, "0.85", ("song", "kit", "BD", "level"), 0.8500000000000001),
            ("BASS DRUM level", -100, True, "0.855", ("song", "kit", "BD", "level"), 0.855),
            ("ACCENT level", 100, False, "0.45", ("song", "accent"), 0.45),
            ("MASTER volume", 100, False, "0.75", ("masterVolume",), 0.75),
            ("TEMPO", -100, False, shortest(math.log10(121 / 30)), ("song", "bpm"), 121),
            ("TEMPO", 100, True, shortest(math.log10(120.9 / 30)), ("song", "bpm"), 120.9),
            ("INSTRUMENT SELECT", -100, False, "2", None, None),
            ("INSTRUMENT SELECT", 100, True, "1", None, None),
        ]
        for label, delta, shift, now, where, value in cases:
            with self.subTest(label=label, delta=delta, shift=shift):
                if shift:
                    # The driver's wheel does not carry Shift; the page gets the event a Shift +
                    # wheel makes, turned sideways as the engine may turn it.
                    self.session.execute("""
                        document.querySelector(`.knob[aria-label="${arguments[0]}"]`).dispatchEvent(
                          new WheelEvent('wheel', {deltaX: arguments[1], shiftKey: true, bubbles: true, cancelable: true}));""",
                                         label, delta)
                else:
                    self.session.actions().scroll(p.knob(label), 0, delta).perform()
                wait_until(lambda: p.knob_state(label)["now"] == now, timeout=5,
                           what=f"{label} at {now}, not {p.knob_state(label)['now']}")
                if where:
                    got = p.native()
                    for key in where:
                        got = got[key]
                    self.assertAlmostEqual(got, value, places=12)
        self.assertEqual(p.session.execute("return [scrollX, scrollY]"), [0, 0])
        # A double-click returns a knob to the default song's value.
        for label, now, where, value in [("BASS DRUM level", "0.8", ("song", "kit", "BD", "level"), 0.8),
                                         ("ACCENT level", "0.5", ("song", "accent"), 0.5),
                                         ("MASTER volume", "0.8", ("masterVolume",), 0.8),
                                         ("TEMPO", shortest(math.log10(4)), ("song", "bpm"), 120)]:
            with self.subTest(reset=label):
                self.double_click(p.knob(label))
                wait_until(lambda: p.knob_state(label)["now"] == now, timeout=5, what=f"{label} reset")
                got = p.native()
                for key in where:
                    got = got[key]
                self.assertEqual(got, value)
        self.assertEqual(p.readout(), "120.0 BPM")


class PatternsUnderAB(OneStart):
    """Under AB while running: the indicator shows the pattern sounding at each bar, and the steps
    edit the pattern chosen on it."""

    def test_a_indicator_follows_the_sounding_pattern_and_edits_go_to_the_chosen_one(self):
        p = self.panel
        p.session.execute("document.querySelector('.readout').focus()")
        p.session.actions().key_down(Keys.ENTER).key_up(Keys.ENTER).type("240").key_down(Keys.ENTER) \
            .key_up(Keys.ENTER).perform()
        wait_until(lambda: p.native()["song"]["bpm"] == 240, timeout=5, what="240 BPM")
        pat = {b.text: b for b in p.session.find_all(".pat")}
        self.assertEqual([b.property("disabled") for b in pat.values()], [True, True], "only under AB")
        p.button("Variation AB").click()
        self.assertEqual([b.property("disabled") for b in pat.values()], [False, False])
        # Record, at every light, the lit step and the pattern shown as sounding.
        self.session.execute("""
            window.bars = [];
            const steps = [...document.querySelectorAll('.step')];
            const pats = [...document.querySelectorAll('.pat')];
            window.barObserver = new MutationObserver(() => {
              const step = steps.findIndex(b => b.classList.contains('now'));
              const sounding = pats.filter(b => b.classList.contains('now')).map(b => b.textContent);
              const last = bars[bars.length - 1];
              if (!last || last[0] !== step || last[1].join() !== sounding.join()) bars.push([step, sounding]);
            });
            steps.concat(pats).forEach(b => barObserver.observe(b, {attributes: true, attributeFilter: ['class']}));""")
        start = p.button("START / STOP")
        start.click()
        wait_until(lambda: start.attribute("aria-pressed") == "true", timeout=5, what="START")
        # Choose B while it plays: the steps show and edit B (empty for BD).
        pat["B"].click()
        self.assertEqual(p.pressed_steps(), [])
        self.assertEqual((pat["A"].attribute("aria-pressed"), pat["B"].attribute("aria-pressed")), ("false", "true"))
        before = p.native()["song"]["patterns"]
        p.button("Step 5").click()
        after = p.native()["song"]["patterns"]
        self.assertEqual(steps_of(after[1]["BD"]), [4])
        self.assertEqual(after[0], before[0], "pattern A is untouched")
        self.assertEqual(p.pressed_steps(), [4])
        # Four bars or more at 240 BPM (a bar a second).
        wait_until(lambda: sum(1 for s, _ in self.session.execute("return bars") if s == 0) >= 5, timeout=20,
                   interval=0.2, what="five bars")
        self.app.screenshot(os.path.join(options.artifacts, "panel-ab-running.png"))
        start.click()
        wait_until(lambda: start.attribute("aria-pressed") == "false", timeout=5, what="STOP")
        wait_until(lambda: p.session.execute("return document.querySelectorAll('.pat.now').length") == 0,
                   timeout=5, what="the indicator to go dark at STOP")
        bars = self.session.execute("barObserver.disconnect(); return bars")
        at_bar_starts = [sounding for step, sounding in bars if step == 0]
        self.assertEqual(at_bar_starts[:5], [["A"], ["B"], ["A"], ["B"], ["A"]], bars)
        # While a step is lit exactly one pattern is shown sounding, and it changes only as step 1 lights.
        for (step, sounding), (next_step, next_sounding) in zip(bars, bars[1:]):
            if next_step >= 0:
                self.assertEqual(len(next_sounding), 1, bars)
                if next_sounding != sounding:
                    self.assertEqual(next_step, 0, bars)
        # Back to A for editing; the variation buttons decide outside AB.
        pat["A"].click()
        self.assertEqual(p.pressed_steps(), DEMO_A["BD"])
        p.button("Variation B").click()
        self.assertEqual(p.pressed_steps(), [4])
        self.assertEqual([b.property("disabled") for b in pat.values()], [True, True])


class Transport(OneStart):
    """START and STOP in the real program: the lights follow the audio clock; edits reach what plays."""

    def record_lights(self):
        self.session.execute("""
            window.lights = [];
            const buttons = [...document.querySelectorAll('.step')];
            window.lightObserver = new MutationObserver(() => lights.push(
                [performance.now(), buttons.flatMap((b, i) => b.classList.contains('now') ? [i] : [])]));
            buttons.forEach(b => lightObserver.observe(b, {attributes: true, attributeFilter: ['class']}));""")

    def test_a_start_lights_steps_in_turn_and_stop_clears_them(self):
        p = self.panel
        start = p.button("START / STOP")
        self.record_lights()
        start.click()
        wait_until(lambda: start.attribute("aria-pressed") == "true", timeout=5, what="START to show pressed")
        self.assertTrue(p.native()["running"])
        time.sleep(2.5)
        self.app.screenshot(os.path.join(options.artifacts, "panel-running.png"))
        start.click()
        wait_until(lambda: start.attribute("aria-pressed") == "false", timeout=5, what="STOP to show released")
        self.assertFalse(p.native()["running"])
        time.sleep(0.3)  # highlights timed before STOP must not light afterwards
        self.assertEqual(p.lit_steps(), [])
        lights = self.session.execute("lightObserver.disconnect(); return lights")
        shown = [(t, on) for t, on in lights]
        # At most one step lit at any time; the lit step moves on by one, from step 1 of the bar.
        self.assertTrue(all(len(on) <= 1 for _, on in shown), shown)
        sequence = [on[0] for _, on in shown if on]
        self.assertGreaterEqual(len(sequence), 16, sequence)
        self.assertEqual(sequence, [i % 16 for i in range(len(sequence))])
        self.assertEqual(shown[-1][1], [], "STOP clears the light")
        times = [t for t, on in shown if on]
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertAlmostEqual(statistics.median(gaps), 125, delta=5, msg=f"120 bpm: a step every 125 ms: {gaps}")

    def test_b_edits_while_running_reach_the_song_that_plays(self):
        p = self.panel
        start = p.button("START / STOP")
        start.click()
        wait_until(lambda: p.native()["running"], timeout=5, what="the transport to run")
        before = p.native()["song"]
        p.drag_trace("BASS DRUM level", [15])
        p.button("Step 2").click()
        after = p.native()["song"]
        self.assertAlmostEqual(after["kit"]["BD"]["level"], before["kit"]["BD"]["level"] - 0.1, places=12)
        self.assertEqual(steps_of(after["patterns"][0]["BD"]), [0, 1, 6, 8, 10])
        start.click()
        wait_until(lambda: not p.native()["running"], timeout=5, what="the transport to stop")

    def test_zz_closing_while_running_exits_0(self):
        self.panel.button("START / STOP").click()
        wait_until(lambda: self.panel.native()["running"], timeout=5, what="the transport to run")
        self.session.close_window()
        self.assertEqual(self.app.wait_exit(), 0)
        stderr = [line for line in self.app.stderr().splitlines() if "null output" not in line]
        self.assertEqual(stderr, [])


class PaintedDirectly(unittest.TestCase):
    """A normal start paints the page without compositing (cheaper without a GPU); runs for automation
    keep the engine's default. Both must show the same panel."""

    def test_panel_looks_the_same_with_and_without_compositing(self):
        composited = os.path.join(options.artifacts, "panel-composited.png")
        direct = os.path.join(options.artifacts, "panel-direct.png")
        with KelvaneApp(options.program, display=display) as app:
            Panel(app).session.settle()
            app.screenshot(composited)
        # A data folder of its own, as KelvaneApp gives: no earlier run's song is offered back.
        data = tempfile.mkdtemp(prefix="kelvane-data-")
        program = subprocess.Popen([options.program], env={**display.env(), "XDG_DATA_HOME": data},
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            time.sleep(4)  # no driver to ask: give the page time to load and paint
            subprocess.run(["import", "-window", "root", direct], env=display.env(), check=True)
        finally:
            program.terminate()
            _, stderr = program.communicate(timeout=10)
            shutil.rmtree(data, ignore_errors=True)
        self.assertEqual(program.returncode, 0, stderr)
        differing = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%", composited, direct, "null:"],
                                   capture_output=True, text=True).stderr
        # Only the anti-aliased edges of round and rotated shapes may differ.
        self.assertLess(float(differing), 0.005 * display.width * display.height, differing)


if __name__ == "__main__":
    def configure(parsed, shared_display):
        global options, display
        options, display = parsed, shared_display

    run_gui_tests([StartUp, Controls, Newcomer, PatternsUnderAB, Transport, PaintedDirectly], configure)
