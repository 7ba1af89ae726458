"""A minimal W3C WebDriver client for WebKitWebDriver, on the standard library only.

    with App.launch() as app:                 # WebKitWebDriver starts build/parvelin --automation
        app.session.switch_to(handle)
        app.invoke("get_platform")            # -> "linux", or raises CommandError(text)

`App.launch(attach=True)` starts the program itself (so its exit status is ours to read) with
the inspector server on a free port and lets the driver attach to it (`--target`).
Everything started here is ended on close, on any failure, and at interpreter exit.
"""

from __future__ import annotations

import atexit
import base64
import json
import os
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DRIVER = os.environ.get("PARVELIN_WEBDRIVER", "WebKitWebDriver")


def app_binary() -> str:
    path = os.environ.get("PARVELIN_BIN", "build/parvelin")
    return path if os.path.isabs(path) else os.path.join(REPO, path)


def start_silent_owner() -> subprocess.Popen:
    """The fixture beside the program that owns CLIPBOARD and never answers; once it owns it."""
    path = os.path.join(os.path.dirname(app_binary()), "silent_owner")
    proc = subprocess.Popen([path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    ready = proc.stdout.readline().strip() == b"ready"
    proc.stdout.close()
    if not ready:
        end_process(proc, group=False)
        raise AssertionError("silent_owner did not take the clipboard")
    return proc


def log_dir() -> str:
    """Where driver and app output go: the test desktop's scratch dir, else a temp dir."""
    base = os.environ.get("TEST_DESKTOP_DIR") or tempfile.gettempdir()
    path = os.path.join(base, "e2e-logs")
    os.makedirs(path, exist_ok=True)
    return path


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Polls predicate until it returns a truthy value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


# ---- processes ---------------------------------------------------------------------------

def _stat(pid: int):
    """(state, ppid, pgrp) of a process, or None if it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return fields[0], int(fields[1]), int(fields[2])
    except (OSError, IndexError, ValueError):
        return None


def pid_running(pid: int) -> bool:
    st = _stat(pid)
    return st is not None and st[0] not in ("Z", "X")


def pids_with_exe(exe: str) -> list[int]:
    """Running processes whose executable is exe (also after a rebuild replaced the file)."""
    want = os.path.realpath(exe)
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            target = os.readlink(f"/proc/{name}/exe")
        except OSError:
            continue
        if target.removesuffix(" (deleted)") == want and pid_running(int(name)):
            found.append(int(name))
    return found


def descendants(root: int) -> list[int]:
    children: dict[int, list[int]] = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            st = _stat(int(name))
            if st:
                children.setdefault(st[1], []).append(int(name))
    out, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def end_process(proc: subprocess.Popen | None, group=True, grace=5.0) -> int | None:
    """TERM (its process group if it leads one), then KILL after grace; returns the status."""
    if proc is None:
        return None
    if proc.poll() is None:
        try:
            if group:
                os.killpg(proc.pid, signal.SIGTERM)
            else:
                proc.terminate()
        except ProcessLookupError:
            pass
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(proc.pid, signal.SIGKILL) if group else proc.kill()
            except ProcessLookupError:
                pass
            proc.wait()
    if group:  # leftovers in the group (the app a driver started, its web processes)
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return proc.returncode


def kill_pid(pid: int, grace=5.0) -> None:
    """Ends a process that is not our child (TERM, then KILL), waiting until it is gone."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        wait_for(lambda: not pid_running(pid), grace, what=f"pid {pid} to exit")
    except TimeoutError:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        wait_for(lambda: not pid_running(pid), 5, what=f"pid {pid} to die")


_live: list = []  # open Apps, closed at interpreter exit whatever happened


@atexit.register
def _close_all():
    for app in list(_live):
        app.close()


# The test desktop ends a run with SIGTERM. Turn it into KeyboardInterrupt: unittest stops on
# that (it would record SystemExit as one more error and go on), and the atexit hook above still
# closes the driver (which runs in its own session) and the program.
def _on_term(signum, frame):
    raise KeyboardInterrupt(f"signal {signum}")


if signal.getsignal(signal.SIGTERM) is signal.SIG_DFL:
    signal.signal(signal.SIGTERM, _on_term)


# ---- the protocol ------------------------------------------------------------------------

class WebDriverError(Exception):
    def __init__(self, status: int, error: str, message: str):
        super().__init__(f"{error}: {message} (HTTP {status})")
        self.status, self.error, self.message = status, error, message


class CommandError(Exception):
    """A rejected invoke(); str(e) is the rejection text exactly."""


ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class Driver:
    """A WebKitWebDriver process on a free local port."""

    def __init__(self, target: str | None = None, log_name="driver", env: dict | None = None):
        self.log_path = os.path.join(log_dir(), f"{log_name}-{os.getpid()}-{time.monotonic_ns()}.log")
        self.proc = None
        last = None
        for _ in range(3):  # another desktop may grab the port between probe and bind
            self.port = free_port()
            argv = [DRIVER, f"--port={self.port}"] + ([f"--target={target}"] if target else [])
            with open(self.log_path, "ab") as log:
                self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                             stderr=subprocess.STDOUT, start_new_session=True)
            try:
                wait_for(self._ready, 10, what="WebKitWebDriver /status")
                return
            except TimeoutError as e:
                last = e
                end_process(self.proc)
        raise RuntimeError(f"WebKitWebDriver did not start: {last}; log: {self.log_tail()}")

    def _ready(self):
        if self.proc.poll() is not None:
            raise TimeoutError(f"WebKitWebDriver exited with {self.proc.returncode}")
        try:
            return self.request("GET", "/status", timeout=2).get("ready", True)
        except (OSError, WebDriverError):
            return False

    def request(self, method: str, path: str, body=None, timeout=60.0):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.load(resp).get("value")
        except urllib.error.HTTPError as e:
            try:
                value = json.load(e).get("value") or {}
            except ValueError:
                value = {}
            raise WebDriverError(e.code, value.get("error", "unknown error"),
                                 value.get("message", "")) from None

    def log_tail(self, lines=40) -> str:
        try:
            with open(self.log_path, errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    def stop(self):
        end_process(self.proc)


class Session:
    def __init__(self, driver: Driver, capabilities: dict, timeout=60.0):
        self.driver = driver
        value = driver.request("POST", "/session", {"capabilities": capabilities}, timeout=timeout)
        self.id = value["sessionId"]
        self.capabilities = value.get("capabilities", {})
        self.base = f"/session/{self.id}"

    def _do(self, method, path="", body=None, timeout=60.0):
        return self.driver.request(method, self.base + path, body, timeout)

    def handles(self) -> list[str]:
        return self._do("GET", "/window/handles")

    def current_handle(self) -> str:
        return self._do("GET", "/window")

    def switch_to(self, handle: str):
        self._do("POST", "/window", {"handle": handle})

    def title(self) -> str:
        return self._do("GET", "/title")

    def url(self) -> str:
        return self._do("GET", "/url")

    def navigate(self, url: str, timeout=30.0):
        self._do("POST", "/url", {"url": url}, timeout)

    def set_timeouts(self, script_ms=None, page_load_ms=None, implicit_ms=None):
        t = {"script": script_ms, "pageLoad": page_load_ms, "implicit": implicit_ms}
        self._do("POST", "/timeouts", {k: v for k, v in t.items() if v is not None})

    def execute(self, script: str, *args, timeout=60.0):
        return self._do("POST", "/execute/sync", {"script": script, "args": list(args)}, timeout)

    def execute_async(self, script: str, *args, timeout=60.0):
        """The script's last argument is the callback that ends it."""
        return self._do("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def _find(self, path: str, css: str):
        # WebKit hands the found nodes back a few microtasks after its search: a node the page
        # removes in between fails the search as "stale element reference" although no reference
        # was given. The page has changed under the search, so it searches the page as it is now
        # (for up to 5 s: a page that replaces the nodes all the time fails the search).
        deadline = time.monotonic() + 5.0
        while True:
            try:
                return self._do("POST", path, {"using": "css selector", "value": css})
            except WebDriverError as e:
                if e.error != "stale element reference" or time.monotonic() > deadline:
                    raise

    def find_element(self, css: str) -> dict:
        return self._find("/element", css)

    def find_elements(self, css: str) -> list[dict]:
        return self._find("/elements", css)

    def element_text(self, element: dict) -> str:
        return self._do("GET", f"/element/{element[ELEMENT]}/text")

    def element_click(self, element: dict):
        self._do("POST", f"/element/{element[ELEMENT]}/click", {})

    def element_send_keys(self, element: dict, text: str):
        """Types text into the element as a user would (real key events)."""
        self._do("POST", f"/element/{element[ELEMENT]}/value", {"text": text})

    def screenshot(self, timeout=20.0) -> bytes:
        """PNG of the current window's viewport.

        With WEBKIT_DISABLE_COMPOSITING_MODE=1 (set by the test desktop) WebKitGTK 2.50.6 never
        answers this (measured: it hangs, also in MiniBrowser under plain xvfb-run), so a test
        that needs screenshots launches with env=dict(os.environ) minus that variable."""
        return base64.b64decode(self._do("GET", "/screenshot", timeout=timeout))

    def delete(self, timeout=15.0):
        self._do("DELETE", "", timeout=timeout)


# ---- the program under test --------------------------------------------------------------

_INVOKE = """
const [command, args, done] = arguments;
const text = e => (e !== null && typeof e === 'object' && 'message' in e) ? String(e.message)
                : (typeof e === 'string' ? e : JSON.stringify(e));
try {
  Promise.resolve(window.__PARVELIN__.invoke(command, args)).then(
    v => done({ok: true, json: JSON.stringify(v === undefined ? null : v)}),
    e => done({ok: false, error: text(e)}));
} catch (e) {
  done({ok: false, error: 'invoke threw synchronously: ' + text(e)});
}
"""

_BRIDGE_READY = ("return document.readyState === 'complete' && typeof window.__PARVELIN__ === 'object'"
                 " && typeof window.__PARVELIN__.invoke === 'function';")


class App:
    """build/parvelin under WebDriver, with every window visible to the session."""

    def __init__(self):
        self.driver = self.session = self.proc = None
        self.pid = None
        self.binary = app_binary()
        self.app_log_path = None
        self.main_handle = None

    @classmethod
    def launch(cls, args=("--automation",), attach=False, env=None):
        app = cls()
        _live.append(app)
        try:
            app._start(list(args), attach, env)
        except BaseException:
            app.close()
            raise
        return app

    def _start(self, args, attach, env):
        if not os.access(self.binary, os.X_OK):
            raise FileNotFoundError(f"no program at {self.binary} (set PARVELIN_BIN)")
        if attach:
            port = free_port()
            self.app_log_path = os.path.join(log_dir(), f"app-{os.getpid()}-{time.monotonic_ns()}.log")
            app_env = dict(os.environ if env is None else env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}")
            with open(self.app_log_path, "ab") as log:
                self.proc = subprocess.Popen([self.binary] + args, env=app_env, stdin=subprocess.DEVNULL,
                                             stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
            self.pid = self.proc.pid
            wait_for(lambda: self.proc.poll() is not None or _port_open(port), 15,
                     what="the program's inspector server")
            if self.proc.poll() is not None:
                raise RuntimeError(f"the program exited with {self.proc.returncode}: {self.app_log_tail()}")
            self.driver = Driver(target=f"127.0.0.1:{port}")
            caps = {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": self.binary, "args": args}}}
        else:
            self.driver = Driver(env=env)  # the program inherits the driver's environment
            caps = {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": self.binary, "args": args}}}
        try:
            self.session = Session(self.driver, caps)
        except WebDriverError as e:
            raise RuntimeError(f"new session failed: {e}\n--- driver log:\n{self.driver.log_tail()}"
                               f"{self.app_log_tail()}") from None
        if self.pid is None:
            self.pid = self._find_pid()
        self.main_handle = self.session.current_handle()
        self.wait_bridge()

    def _find_pid(self) -> int:
        def child():
            kids = set(descendants(self.driver.proc.pid))
            mine = [p for p in pids_with_exe(self.binary) if p in kids]
            return mine[0] if mine else None
        return wait_for(child, 10, what="the program's process under the driver")

    def wait_bridge(self, timeout=30.0):
        def ready():
            # Right after start the driver may answer 500 while the page is still being created.
            try:
                return self.session.execute(_BRIDGE_READY)
            except WebDriverError:
                return False
        wait_for(ready, timeout, 0.1, what="window.__PARVELIN__ in the main page")

    def invoke(self, command: str, args=None, timeout=30.0):
        """Calls a command from the current window; returns its value or raises CommandError."""
        result = self.session.execute_async(_INVOKE, command, {} if args is None else args, timeout=timeout)
        if not isinstance(result, dict) or "ok" not in result:
            raise AssertionError(f"unexpected invoke result {result!r}")
        if not result["ok"]:
            raise CommandError(result["error"])
        # The value crosses as JSON text: the driver's own conversion does not keep key order.
        return json.loads(result["json"])

    def handles_by_url(self) -> dict[str, str]:
        """{url: handle} for every window the session sees; leaves the current window selected."""
        here = self.session.current_handle()
        out = {}
        try:
            for h in self.session.handles():
                self.session.switch_to(h)
                out[self.session.url()] = h
        finally:
            self.session.switch_to(here)
        return out

    def running(self) -> bool:
        return self.pid is not None and pid_running(self.pid)

    def app_log_tail(self, lines=40) -> str:
        if not self.app_log_path:
            return ""
        try:
            with open(self.app_log_path, errors="replace") as f:
                return "\n--- app log:\n" + "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    def wait_exit(self, timeout=10.0) -> int | None:
        """Waits for the program to end; its exit status if we started it, else None."""
        if self.proc is not None:
            return self.proc.wait(timeout)
        wait_for(lambda: not self.running(), timeout, what=f"pid {self.pid} to exit")
        return None

    def close(self):
        """Ends the session, the driver and the program (and waits until it is gone, so the
        single-instance socket is free for the next module). Safe to call twice."""
        if self in _live:
            _live.remove(self)
        if self.session is not None:
            try:
                if self.running():
                    self.session.delete()
            except (OSError, WebDriverError):
                pass
            self.session = None
        if self.driver is not None:
            self.driver.stop()
            self.driver = None
        if self.proc is not None:
            end_process(self.proc)
        elif self.pid is not None and self.running():
            kill_pid(self.pid)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _port_open(port: int) -> bool:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False
