"""A private X display for GUI tests: Xvfb on a display number it picks itself."""

import os
import shutil
import socket
import subprocess


class Unavailable(Exception):
    """A tool the GUI tests need is not installed."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class VirtualDisplay:
    def __init__(self, width=1920, height=1080):
        self.width, self.height = width, height
        self.process = None
        self.name = None

    def __enter__(self):
        if not shutil.which("Xvfb"):
            raise Unavailable("Xvfb is not installed (Debian package xvfb; scripts/setup-debian.sh installs it)")
        read_end, write_end = os.pipe()
        # -displayfd: Xvfb takes the first free display number and writes it to the pipe.
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.width}x{self.height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.process.kill()
            self.process.wait()
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        return self

    def env(self, base=None):
        """An environment for programs on this display, without the desktop's other displays."""
        env = dict(os.environ if base is None else base)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(DISPLAY=self.name, GDK_BACKEND="x11", GTK_A11Y="none", NO_AT_BRIDGE="1")
        return env

    def __exit__(self, *exc):
        if self.process:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return False
