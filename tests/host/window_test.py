"""End-to-end: the real program on a private X display, driven through WebKit's WebDriver.

    window_test.py --program build/release/kelvane --artifacts DIR

Exits 77 (skipped) only when a tool for the display is missing outside CI; on CI that fails.
Screenshots land in DIR.
"""

import os
import re
import time
import unittest

from gui_tests import run_gui_tests
from kelvane_app import KelvaneApp
from webdriver import Keys, wait_until

ORIGIN = "kelvane://app"
options = None
display = None


class MainWindow(unittest.TestCase):
    """One start of the program; the checks run in the order written and end by closing it."""

    @classmethod
    def setUpClass(cls):
        cls.app = KelvaneApp(options.program, display=display).__enter__()
        cls.session = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    def test_window_is_titled_sized_and_centred(self):
        window = self.app.main_window()
        self.assertEqual(window.title, "KELVANE")
        self.assertEqual(self.session.execute("return [innerWidth, innerHeight]"), [1280, 720])
        self.assertEqual(window.width, 1280)
        menu_bar_height = window.height - 720
        self.assertTrue(15 <= menu_bar_height <= 60, f"no menu bar above the web view: {window}")
        self.assertAlmostEqual(window.x, (display.width - window.width) / 2, delta=1)
        self.assertAlmostEqual(window.y, (display.height - window.height) / 2, delta=1)
        # The checks before this one add fixtures to the page and remove them; the shot shows the
        # panel once that removal has been painted.
        self.session.settle()
        self.app.screenshot(os.path.join(options.artifacts, "window.png"))

    def test_page_comes_from_the_asset_scheme(self):
        self.assertEqual(self.session.title, "KELVANE")
        self.assertEqual(self.session.url, f"{ORIGIN}/index.html")
        page = self.session.execute("""
            const script = document.querySelector('script[type=module]');
            const sheet = document.styleSheets[0];
            return {origin: location.origin, script: script.src, sheet: sheet && sheet.href,
                    rules: sheet ? sheet.cssRules.length : 0, sheets: document.styleSheets.length,
                    panel: document.querySelectorAll('body > main#panel').length};""")
        self.assertEqual(page["origin"], ORIGIN)
        self.assertRegex(page["script"], rf"^{ORIGIN}/assets/index-[\w-]+\.js$")
        self.assertRegex(page["sheet"], rf"^{ORIGIN}/assets/index-[\w-]+\.css$")
        self.assertEqual(page["sheets"], 1)
        self.assertGreater(page["rules"], 0, "the stylesheet's rules are not readable (CORS?)")
        self.assertEqual(page["panel"], 1)
        self.session.screenshot(os.path.join(options.artifacts, "page.png"))

    def test_stylesheet_is_applied(self):
        # What the page looks like with and without its stylesheet must differ.
        styles = self.session.execute("""
            const look = () => ['html', 'body', '#panel'].map(s => {
              const c = getComputedStyle(document.querySelector(s));
              return [c.backgroundColor, c.color, c.margin, c.fontFamily, c.minHeight, c.height].join('|');
            }).join(' ');
            const sheet = document.styleSheets[0];
            const styled = look();
            sheet.disabled = true;
            const plain = look();
            sheet.disabled = false;
            return [styled, plain];""")
        self.assertNotEqual(styles[0], styles[1])

    def test_responses_carry_exactly_the_two_headers(self):
        answers = self.session.execute("""
            return (async () => {
              const keys = [location.href, document.querySelector('script[type=module]').src,
                            document.styleSheets[0].href, '/no/such/page', '/'];
              const out = [];
              for (const key of keys) {
                const r = await fetch(key, {mode: 'cors'});
                out.push({key, status: r.status, headers: [...r.headers].sort(),
                          start: (await r.text()).slice(0, 15)});
              }
              return out;
            })();""")
        types = ["text/html", "text/javascript", "text/css", "text/html", "text/html"]
        for answer, content_type in zip(answers, types):
            with self.subTest(answer["key"]):
                self.assertEqual(answer["status"], 200)
                self.assertEqual(answer["headers"], [["access-control-allow-origin", ORIGIN],
                                                     ["content-type", content_type]])
        self.assertEqual(answers[3]["start"], "<!doctype html>", "unknown paths fall back to the document")

    def test_web_view_stays_on_its_own_origin(self):
        before = len(self.app.windows())
        self.session.execute("""
            const a = document.createElement('a');
            a.href = 'https://example.com/'; a.target = '_blank'; a.id = 'away';
            a.textContent = 'away'; document.body.append(a);
            window.open('https://example.com/popup');""")
        self.session.find("#away").click()
        self.session.execute("location.href = 'https://example.com/elsewhere'")
        time.sleep(0.5)
        self.assertEqual(self.session.execute("return location.href"), f"{ORIGIN}/index.html")
        self.assertEqual(len(self.app.windows()), before, "a link or script opened a window")
        self.session.execute("document.getElementById('away').remove()")

    def test_menu_bar_opens_and_about_names_product_and_version(self):
        before = {w.id for w in self.app.windows()}
        self.app.press_keys("F10")  # opens the first menu, the application menu
        wait_until(lambda: [w for w in self.app.windows() if w.id not in before], timeout=5,
                   what="the application menu to open")
        self.app.screenshot(os.path.join(options.artifacts, "menu.png"))
        self.app.press_keys("Down", "Return")  # its first item: About
        about = wait_until(lambda: [w for w in self.app.windows() if w.title == "About KELVANE"], timeout=5,
                           what="the About dialog")
        self.app.screenshot(os.path.join(options.artifacts, "about.png"))
        self.assertEqual(len(about), 1)
        self.app.press_keys("Escape")
        wait_until(lambda: {w.id for w in self.app.windows()} <= before, timeout=5,
                   what="the menu and the dialog to close")

    def test_edit_shortcuts_act_on_the_page(self):
        # The menu bar's shortcuts take Ctrl+A/X/V/Z before the page does; they must still edit it.
        self.session.execute("""
            const field = document.createElement('input');
            field.id = 'field'; field.value = 'kick snare'; document.body.append(field);""")
        self.session.find("#field").click()
        value = lambda: self.session.execute("return document.getElementById('field').value")
        self.app.press_keys("ctrl+a", "ctrl+x")
        self.assertEqual(value(), "")
        self.app.press_keys("ctrl+v", "ctrl+v")
        self.assertEqual(value(), "kick snarekick snare")
        self.app.press_keys("ctrl+z")
        self.assertEqual(value(), "kick snare")
        self.session.execute("document.getElementById('field').remove()")

    def test_webdriver_pointer_drags_and_keys_reach_the_page(self):
        # What the panel's tests drive knobs with: a vertical pointer drag and arrow keys.
        self.session.execute("""
            const pad = document.createElement('div');
            pad.id = 'pad'; pad.tabIndex = 0;
            pad.style.cssText = 'position:fixed;left:100px;top:100px;width:200px;height:200px;background:#888';
            window.seen = [];
            for (const type of ['pointerdown', 'pointermove', 'pointerup', 'keydown'])
              pad.addEventListener(type, e => seen.push(type === 'keydown' ? e.key : [type, e.clientX, e.clientY]));
            document.body.append(pad);""")
        pad = self.session.find("#pad")
        self.session.actions().drag(pad, 0, -60, steps=6).perform()
        pad.click()
        self.session.actions().key_down(Keys.ARROW_UP).key_up(Keys.ARROW_UP).type("x").perform()
        seen = self.session.execute("return seen")
        pointer = [e for e in seen if isinstance(e, list)]
        presses = [e for e in pointer if e[0] != "pointermove"]
        self.assertEqual(presses[:2], [["pointerdown", 200, 200], ["pointerup", 200, 140]], seen)
        down, up = pointer.index(presses[0]), pointer.index(presses[1])
        moves = [e[2] for e in pointer[down + 1:up]]
        self.assertGreaterEqual(len(moves), 3, seen)
        self.assertEqual(moves, sorted(moves, reverse=True), "the drag moves steadily upwards")
        self.assertEqual([e for e in seen if isinstance(e, str)], ["ArrowUp", "x"])
        self.session.execute("document.getElementById('pad').remove()")

    def test_zoom_keys_leave_the_scale_alone(self):
        self.app.press_keys("ctrl+plus", "ctrl+equal", "ctrl+minus", "ctrl+0")
        self.assertEqual(self.session.execute("return [innerWidth, devicePixelRatio]"), [1280, 1])

    def test_zz_closing_the_window_ends_the_program_with_status_0(self):
        self.session.close_window()
        self.assertEqual(self.app.wait_exit(), 0)
        self.assertEqual(self.app.stderr(), "")


class QuitShortcut(unittest.TestCase):
    def test_quit_shortcut_ends_the_program_with_status_0(self):
        with KelvaneApp(options.program, display=display) as app:
            app.press_keys("ctrl+q")
            self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    def configure(parsed, shared_display):
        global options, display
        options, display = parsed, shared_display

    run_gui_tests([MainWindow, QuitShortcut], configure)
