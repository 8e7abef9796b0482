"""One start of the real program with a home and data folder of its own, GTK's critical warnings
fatal, and what the window tests do with it: windows found by title, GTK's file chooser answered with
keys, the panel's state read."""

import os
import time

from kelvane_app import KelvaneApp
from webdriver import wait_until


class ProgramRun:
    def __init__(self, program, display, home, artifacts, args=()):
        self.home = home
        self.artifacts = artifacts
        env = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"), "G_DEBUG": "fatal-criticals"}
        self.app = KelvaneApp(program, args=args, display=display, env=env).__enter__()
        self.session = self.app.session
        wait_until(lambda: self.session.execute("return document.querySelectorAll('#panel .step').length") == 16,
                   timeout=20, what="the panel to be built")

    def close(self):
        self.app.__exit__(None, None, None)

    def window(self, title, timeout=10):
        return wait_until(lambda: next((w for w in self.app.windows() if w.title == title), None),
                          timeout=timeout, what=f"the window {title!r}")

    def focus(self, title):
        """Waits for the window called `title` and gives it the keys (no window manager here)."""
        window = self.window(title)
        time.sleep(0.3)
        self.app._x("xdotool", "mousemove", str(window.x + 40), str(window.y + 40))
        self.app._x("xdotool", "windowfocus", "--sync", str(int(window.id, 16)))
        return window

    def gone(self, title):
        try:
            wait_until(lambda: all(w.title != title for w in self.app.windows()), timeout=20,
                       what=f"{title!r} to close")
        except TimeoutError:
            self.app.screenshot(os.path.join(self.artifacts, "still-open.png"))
            raise

    def keys(self, *keys):
        self.app.focus_main_window()
        self.app.press_keys(*keys)

    def choose(self, title, path, screenshot=None):
        """Answers GTK's file chooser: the location typed in, then Return."""
        self.focus(title)
        self.type_location(path, saving=title != "Open Song")
        if screenshot:
            time.sleep(0.3)
            self.app.screenshot(screenshot)
        self.app.press_keys("Return")
        self.gone(title)
        self.app.focus_main_window()

    def type_location(self, path, saving):
        # Open: ctrl+L shows the location entry; save: the name entry has the keys, all of it
        # selected then replaced.
        self.app.press_keys("ctrl+a" if saving else "ctrl+l")
        time.sleep(0.3)
        self.app._x("xdotool", "type", "--delay", "20", path)
        time.sleep(0.3)

    def panel(self):
        """What the panel shows: every knob's position and every button's pressed state."""
        return self.session.execute("""
            const knobs = {};
            for (const k of document.querySelectorAll('.knob')) knobs[k.getAttribute('aria-label')] = k.getAttribute('aria-valuenow');
            const pressed = [...document.querySelectorAll('button')].map(b => b.getAttribute('aria-pressed'));
            return {knobs, pressed};""")

    def native(self):
        return self.session.execute("return window.webkit.messageHandlers.kelvane.postMessage({kind: 'state'})")
