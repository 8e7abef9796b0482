"""Runs the real program on a private X display and drives its window through WebKit's WebDriver.

    with KelvaneApp(program) as app:
        app.session.find("#panel")          # webdriver.Session on window `main`'s web view
        app.screenshot("shot.png")          # the whole screen, menu bar included
        app.press_keys("ctrl+q")            # real X key events, through GTK's shortcuts
        assert app.wait_exit() == 0

The program is started by this module (not by the driver), so its exit status and standard
error can be checked.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time

from virtual_display import Unavailable, VirtualDisplay, free_port
from webdriver import Session, wait_until

__all__ = ["KelvaneApp", "Unavailable", "XWindow", "web_process_of"]


class XWindow:
    def __init__(self, wid, title, wm_class, width, height, x, y):
        self.id, self.title, self.wm_class = wid, title, wm_class
        self.width, self.height, self.x, self.y = width, height, x, y

    def __repr__(self):
        return f"XWindow({self.title!r} {self.width}x{self.height}+{self.x}+{self.y})"


# One line of `xwininfo -root -children`:  0x200010 "KELVANE": ("kelvane" "Kelvane")  1280x745+320+167  +320+167
_XWININFO_LINE = re.compile(
    r'^\s*(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \((?:"([^"]*)" "([^"]*)")?\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)')


class KelvaneApp:
    def __init__(self, program, args=(), display=None, env=None):
        self.program = program
        self.args = list(args)
        self.display = display  # a VirtualDisplay to share; by default one of its own
        self.extra_env = env or {}
        self.process = None
        self.driver = None
        self.session = None
        self._own_display = None
        self._logs = tempfile.TemporaryDirectory(prefix="kelvane-app-")

    # --- start and stop ---
    @staticmethod
    def check_tools():
        for tool in ("WebKitWebDriver", "xwininfo", "xdotool", "import"):
            if not shutil.which(tool):
                raise Unavailable(f"{tool} is not installed; run scripts/setup-debian.sh")

    def __enter__(self):
        self.check_tools()
        if self.display is None:
            self._own_display = VirtualDisplay().__enter__()
            self.display = self._own_display
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        inspector = free_port()
        env = self.display.env()
        # A data folder of its own unless the test gives one: the recovery files of the user's
        # runs, or of earlier tests, stay out of it (an earlier run's unsaved song is offered back
        # at start-up, above the panel).
        env["XDG_DATA_HOME"] = os.path.join(self._logs.name, "data")
        env.update(self.extra_env)
        env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{inspector}"
        # A sanitizer build that stops on undefined behaviour says where.
        env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
        self.process = subprocess.Popen([self.program, "--automation", *self.args], env=env,
                                        stdout=open(os.path.join(self._logs.name, "stdout"), "wb"),
                                        stderr=open(os.path.join(self._logs.name, "stderr"), "wb"))
        wait_until(lambda: self.main_window() or self.process.poll() is not None, timeout=30,
                   what="the program's window")
        if self.process.poll() is not None:
            raise RuntimeError(f"the program ended with status {self.process.returncode}: {self.stderr()}")

        port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1",
                                        f"--target=127.0.0.1:{inspector}"], env=env,
                                       stdout=subprocess.DEVNULL,
                                       stderr=open(os.path.join(self._logs.name, "webdriver"), "wb"))
        server = f"http://127.0.0.1:{port}"
        self.session = wait_until(lambda: self._try_session(server), timeout=30, what="a WebDriver session")
        wait_until(lambda: self.session.execute("return document.readyState") == "complete", timeout=30,
                   what="the page to load")
        self.focus_main_window()

    @staticmethod
    def _try_session(server):
        try:
            return Session(server)
        except OSError:  # the driver, or the program's inspector port, is not listening yet
            return None

    def wait_exit(self, timeout=15):
        """Waits for the program to end by itself; returns its exit status."""
        return self.process.wait(timeout=timeout)

    def stderr(self):
        with open(os.path.join(self._logs.name, "stderr"), "rb") as f:
            return f.read().decode(errors="replace")

    def __exit__(self, *exc):
        for process in (self.process, self.driver):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self._own_display:
            self._own_display.__exit__(None, None, None)
        self._logs.cleanup()
        return False

    # --- what the X server sees ---
    def _x(self, *command):
        return subprocess.run(command, env=self.display.env(), check=True, capture_output=True,
                              text=True).stdout

    def windows(self):
        """The mapped top-level windows of the program (its window `main`, open menus)."""
        found = []
        for line in self._x("xwininfo", "-root", "-children").splitlines():
            m = _XWININFO_LINE.match(line)
            if not m:
                continue
            wid = m.group(1)
            try:
                if "IsViewable" not in self._x("xwininfo", "-id", wid):
                    continue
            except subprocess.CalledProcessError:  # gone since the listing
                continue
            found.append(XWindow(wid, m.group(2), m.group(3), *map(int, m.groups()[4:])))
        return found

    def main_window(self):
        """Window `main` (the program's largest mapped window of class "kelvane"), or None."""
        ours = [w for w in self.windows() if w.wm_class == "kelvane" and w.width > 100]
        return max(ours, key=lambda w: w.width * w.height, default=None)

    def press_keys(self, *keys):
        """Types X key combinations ("ctrl+q", "F10") into the focused window, through GTK.
        The program's window `main` has the keyboard focus from the start (focus_main_window)."""
        for key in keys:
            self._x("xdotool", "key", "--clearmodifiers", key)
            time.sleep(0.1)

    def focus_main_window(self):
        # With no window manager on the display, the pointer's window gets the keys: keep the
        # pointer over the window and give it the input focus.
        window = self.main_window()
        self._x("xdotool", "mousemove", str(window.x + window.width // 2), str(window.y + window.height // 2))
        self._x("xdotool", "windowfocus", "--sync", str(int(window.id, 16)))

    def screenshot(self, path):
        """The whole screen as the user would see it (window frame and menu bar included)."""
        self._x("import", "-window", "root", path)


def web_process_of(pid):
    """The web engine's page process started by program `pid`, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if parent == pid and name.startswith("WebKitWebProces"):
            return int(entry)
    return None
