"""A small W3C WebDriver client (standard library only) for the end-to-end tests.

It speaks to any WebDriver server; the tests use WebKit's WebKitWebDriver attached to the
program's own web view. Beside scripts and element lookup it offers what the panel's tests need:
clicks, typed keys, pointer drags and wheel turns (W3C actions), and screenshots.
"""

import base64
import json
import time
import urllib.error
import urllib.request

# Element reference key defined by the W3C WebDriver standard.
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    def __init__(self, error, message, status=None):
        super().__init__(f"{error}: {message}")
        self.error = error
        self.status = status


# Codes of the W3C "keys" table for the actions API, e.g. Keys.ARROW_UP.
class Keys:
    SHIFT = "\ue008"
    CONTROL = "\ue009"
    ALT = "\ue00a"
    META = "\ue03d"
    ENTER = "\ue007"
    ESCAPE = "\ue00c"
    SPACE = "\ue00d"
    TAB = "\ue004"
    BACKSPACE = "\ue003"
    PAGE_UP = "\ue00e"
    PAGE_DOWN = "\ue00f"
    END = "\ue010"
    HOME = "\ue011"
    ARROW_LEFT = "\ue012"
    ARROW_UP = "\ue013"
    ARROW_RIGHT = "\ue014"
    ARROW_DOWN = "\ue015"


def _request(method, url, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as reply:
            payload = json.loads(reply.read() or b"{}")
    except urllib.error.HTTPError as failure:
        try:
            value = json.loads(failure.read()).get("value", {})
        except ValueError:
            value = {}
        raise WebDriverError(value.get("error", f"HTTP {failure.code}"),
                             value.get("message", failure.reason), failure.code) from None
    return payload.get("value")


def wait_until(condition, timeout=10.0, interval=0.05, what="condition"):
    """Polls `condition` until it returns something true; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


class Element:
    def __init__(self, session, element_id):
        self.session = session
        self.id = element_id

    def _url(self, suffix=""):
        return f"element/{self.id}{suffix}"

    def to_json(self):
        return {ELEMENT_KEY: self.id}

    def click(self):
        self.session._call("POST", self._url("/click"), {})

    def send_keys(self, text):
        self.session._call("POST", self._url("/value"), {"text": text})

    def clear(self):
        self.session._call("POST", self._url("/clear"), {})

    @property
    def text(self):
        return self.session._call("GET", self._url("/text"))

    @property
    def rect(self):
        return self.session._call("GET", self._url("/rect"))

    def attribute(self, name):
        return self.session._call("GET", self._url(f"/attribute/{name}"))

    def property(self, name):
        return self.session._call("GET", self._url(f"/property/{name}"))

    def css(self, name):
        return self.session._call("GET", self._url(f"/css/{name}"))

    def find(self, selector):
        return Element(self.session, self.session._call(
            "POST", self._url("/element"), {"using": "css selector", "value": selector})[ELEMENT_KEY])

    def screenshot(self, path):
        with open(path, "wb") as out:
            out.write(base64.b64decode(self.session._call("GET", self._url("/screenshot"))))


class Actions:
    """Builds one W3C "perform actions" request: a pointer (mouse), a keyboard and a wheel source
    whose ticks run in step. Each method adds ticks and returns self, so calls chain."""

    def __init__(self, session, pointer_type="mouse"):
        self.session = session
        self.pointer = {"type": "pointer", "id": "pointer", "parameters": {"pointerType": pointer_type},
                        "actions": []}
        self.keys = {"type": "key", "id": "keyboard", "actions": []}
        self.wheel = {"type": "wheel", "id": "wheel", "actions": []}

    def _tick(self, pointer=None, key=None, wheel=None):
        self.pointer["actions"].append(pointer or {"type": "pause", "duration": 0})
        self.keys["actions"].append(key or {"type": "pause", "duration": 0})
        self.wheel["actions"].append(wheel or {"type": "pause", "duration": 0})
        return self

    def move_to(self, element=None, x=0, y=0, duration=0):
        """Moves the pointer to (x, y) from the element's centre, or to viewport (x, y) without one."""
        origin = element.to_json() if element else "viewport"
        return self._tick(pointer={"type": "pointerMove", "origin": origin, "x": int(x), "y": int(y),
                                   "duration": int(duration)})

    def move_by(self, dx, dy, duration=0):
        return self._tick(pointer={"type": "pointerMove", "origin": "pointer", "x": int(dx), "y": int(dy),
                                   "duration": int(duration)})

    def press(self, button=0):
        return self._tick(pointer={"type": "pointerDown", "button": button})

    def release(self, button=0):
        return self._tick(pointer={"type": "pointerUp", "button": button})

    def pause(self, milliseconds):
        return self._tick(pointer={"type": "pause", "duration": int(milliseconds)})

    def key_down(self, key):
        return self._tick(key={"type": "keyDown", "value": key})

    def key_up(self, key):
        return self._tick(key={"type": "keyUp", "value": key})

    def type(self, text):
        for key in text:
            self.key_down(key).key_up(key)
        return self

    def scroll(self, element, dx, dy):
        return self._tick(wheel={"type": "scroll", "origin": element.to_json(), "x": 0, "y": 0,
                                 "deltaX": int(dx), "deltaY": int(dy)})

    def drag(self, element, dx, dy, steps=8, step_ms=16):
        """Presses on the element's centre, moves by (dx, dy) in `steps` moves, and releases."""
        self.move_to(element).press()
        for i in range(1, steps + 1):
            self.move_to(element, dx * i / steps, dy * i / steps, duration=step_ms)
        return self.release()

    def perform(self):
        self.session._call("POST", "actions", {"actions": [self.pointer, self.keys, self.wheel]})
        self.session._call("DELETE", "actions")


class Session:
    """One WebDriver session. `server` is the driver's base URL, e.g. http://127.0.0.1:4444."""

    def __init__(self, server, capabilities=None):
        self.server = server.rstrip("/")
        value = _request("POST", f"{self.server}/session",
                         {"capabilities": {"alwaysMatch": capabilities or {}}})
        self.id = value["sessionId"]
        self.capabilities = value["capabilities"]

    def _call(self, method, path, body=None):
        return _request(method, f"{self.server}/session/{self.id}/{path}", body)

    def delete(self):
        _request("DELETE", f"{self.server}/session/{self.id}")

    # --- page ---
    @property
    def url(self):
        return self._call("GET", "url")

    @property
    def title(self):
        return self._call("GET", "title")

    def execute(self, script, *args):
        """Runs `script` as a function body in the page; returns what it returns (JSON)."""
        return self._unwrap(self._call("POST", "execute/sync", {"script": script, "args": list(args)}))

    def execute_async(self, script, *args):
        """Runs `script` with a callback as its last argument; returns what it passes to it.
        Awaiting a promise: "arguments[arguments.length - 1](await somePromise)" inside an
        async function, or simply `execute("return (async () => ...)()")`."""
        return self._unwrap(self._call("POST", "execute/async", {"script": script, "args": list(args)}))

    def settle(self):
        """Waits until the page has painted what was last changed (two animation frames)."""
        self.execute("return new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)))")

    def _unwrap(self, value):
        if isinstance(value, dict) and ELEMENT_KEY in value:
            return Element(self, value[ELEMENT_KEY])
        if isinstance(value, list):
            return [self._unwrap(v) for v in value]
        return value

    def find(self, selector):
        return Element(self, self._call("POST", "element",
                                        {"using": "css selector", "value": selector})[ELEMENT_KEY])

    def find_all(self, selector):
        return [Element(self, v[ELEMENT_KEY])
                for v in self._call("POST", "elements", {"using": "css selector", "value": selector})]

    def actions(self, pointer_type="mouse"):
        return Actions(self, pointer_type)

    def screenshot(self, path):
        with open(path, "wb") as out:
            out.write(base64.b64decode(self._call("GET", "screenshot")))

    # --- window ---
    @property
    def window_rect(self):
        return self._call("GET", "window/rect")

    def close_window(self):
        """Closes the current window, as its close button would."""
        return self._call("DELETE", "window")
