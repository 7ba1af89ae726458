"""Shared pieces of the end-to-end scenarios: one program + driver per test module."""

from __future__ import annotations

import contextlib
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

import webdriver as wd
import x11

ORIGIN = "parvelin://localhost"
# window label -> (X title, ?window= value of its page; None = the main page)
WINDOWS = {
    "main": ("Tolmar Parvelin", None),
    "inline_overlay": ("Parvelin Inline", "overlay"),
    "capture_overlay": ("Parvelin Capture", "capture"),
    "image_palette": ("Parvelin Image", "image-palette"),
    "voice": ("Parvelin Voice", "voice"),
}


def page_of(url: str):
    """(scheme://host, path, ?window= value) of a page address."""
    u = urllib.parse.urlsplit(url)
    window = urllib.parse.parse_qs(u.query).get("window", [None])[0]
    return f"{u.scheme}://{u.netloc}", u.path, window


def in_desktop() -> bool:
    return bool(os.environ.get("DISPLAY") and os.environ.get("TEST_DESKTOP_DIR"))


FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures")


class FakeServer:
    """A loopback fake from tests/fixtures on a free port; each request it gets is one JSON line."""

    def __init__(self, script: str, *args: str):
        self.tmp = tempfile.TemporaryDirectory()
        self.record = os.path.join(self.tmp.name, "requests.jsonl")
        self.proc = subprocess.Popen([sys.executable, os.path.join(FIXTURES, script), "0",
                                      self.record, *args],
                                     stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.base = f"http://127.0.0.1:{int(self.proc.stdout.readline())}"

    def requests(self, path: str | None = None) -> list[dict]:
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            rows = [json.loads(line) for line in f if line.strip()]
        return [r for r in rows if path is None or r["path"] == path]

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.tmp.cleanup()


@contextlib.contextmanager
def environment(**values: str):
    """Sets variables for what starts inside the block (the program inherits them), then restores."""
    saved = {name: os.environ.get(name) for name in values}
    os.environ.update(values)
    try:
        yield
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


def store_settings(session, **values):
    """Merges `values` into the stored settings and dismisses the first-run tour, which covers
    the window; the page reads both when it next loads. The scenarios read English texts: the
    language is English unless `values` names another."""
    stored = session.execute("return localStorage.getItem('parvelin:settings')")
    settings = {**(json.loads(stored) if stored else {}), "language": "en", **values}
    session.execute("localStorage.setItem('parvelin:settings', arguments[0])", json.dumps(settings))
    session.execute("""localStorage.setItem('parvelin:welcomeTour', '{"dismissed":true}')""")


def local_storage_dir(data_home: str) -> str:
    """Where WebKit keeps the pages' local storage under an XDG data dir."""
    return os.path.join(data_home, "app.parvelin.desktop", "webview", "localstorage")


def local_storage_on_disk(key: str) -> str | None:
    """`key`'s value in the page's local storage as WebKit last wrote it to the desktop's disk."""
    path = os.path.join(local_storage_dir(os.environ["XDG_DATA_HOME"]), "parvelin_localhost_0.localstorage")
    if not os.path.exists(path):
        return None
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)
    try:
        row = db.execute("SELECT value FROM ItemTable WHERE key = ?", (key,)).fetchone()
    except sqlite3.OperationalError:  # the table is not made yet
        return None
    finally:
        db.close()
    return None if row is None else bytes(row[0]).decode("utf-16-le")


def persist_local_storage(session, key: str, value: str | None):
    """Sets (None: removes) `key` in the page's local storage and waits until WebKit has written
    it to disk: it writes a moment later, and a program closed before then loses the change."""
    if value is None:
        session.execute("localStorage.removeItem(arguments[0])", key)
    else:
        session.execute("localStorage.setItem(arguments[0], arguments[1])", key, value)
    wd.wait_for(lambda: local_storage_on_disk(key) == value, 10, 0.1,
                what=f"local storage's {key} on disk")


class AppTestCase(unittest.TestCase):
    """Starts build/parvelin --automation under WebKitWebDriver once for the module's class."""

    attach = False  # True: we start the program ourselves and can read its exit status
    app: wd.App

    @classmethod
    def setUpClass(cls):
        if not in_desktop():
            raise unittest.SkipTest("run inside scripts/test-desktop.sh")
        cls.app = wd.App.launch(attach=cls.attach)
        cls.x = x11.X()
        cls.handles = cls.app.handles_by_url()

    @classmethod
    def tearDownClass(cls):
        app = getattr(cls, "app", None)
        if app is not None:
            app.close()
        x = getattr(cls, "x", None)
        if x is not None:
            x.close()

    # -- windows
    def handle_of(self, label: str) -> str:
        want = WINDOWS[label][1]
        for url, handle in self.handles.items():
            origin, path, window = page_of(url)
            if origin == ORIGIN and path == "/index.html" and window == want:
                return handle
        self.fail(f"no WebDriver window for {label}; windows: {sorted(self.handles)}")

    def switch(self, label: str):
        self.app.session.switch_to(self.handle_of(label))

    def main_x_window(self, timeout=10.0) -> int:
        return wd.wait_for(lambda: self.x.find(self.app.pid, WINDOWS["main"][0]), timeout,
                           what="the main X window")

    def wait_viewable(self, w: int, viewable: bool, timeout=5.0):
        wd.wait_for(lambda: self.x.viewable(w) == viewable, timeout,
                    what=f"window {w:#x} to be {'mapped' if viewable else 'unmapped'}")

    # -- commands
    def assertRejects(self, command: str, args, text: str | None = None, prefix: str | None = None):
        with self.assertRaises(wd.CommandError, msg=f"{command} {args} should be rejected") as cm:
            self.app.invoke(command, args)
        got = str(cm.exception)
        if text is not None:
            self.assertEqual(got, text)
        if prefix is not None:
            self.assertTrue(got.startswith(prefix) and len(got) > len(prefix),
                            f"{got!r} should be {prefix!r} followed by a detail")
        return got


class XdgOpenLog:
    """The recording xdg-open of the test desktop: one JSON array of arguments per call."""

    def __init__(self):
        self.path = os.environ["PARVELIN_XDG_OPEN_LOG"]

    def calls(self) -> list[list[str]]:
        try:
            with open(self.path, encoding="ascii") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def calls_after(self, before: int, want: int, timeout=5.0, settle=0.5) -> list[list[str]]:
        """The calls logged after the first `before`, once `want` arrived (and `settle` s passed
        with no more), or whatever arrived when the time is up."""
        deadline = time.monotonic() + timeout
        while len(self.calls()) - before < want and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(settle)
        return self.calls()[before:]


class OpenAiFakeTestCase(AppTestCase):
    """AppTestCase with the OpenAI provider pointed at the loopback fake, a key stored and
    `SETTINGS` merged into the stored settings before the main page is loaded again."""

    SETTINGS: dict = {}
    fake: FakeServer

    @classmethod
    def setUpClass(cls):
        if not in_desktop():
            raise unittest.SkipTest("run inside scripts/test-desktop.sh")
        cls.fake = FakeServer("fake_openai.py")
        try:
            with environment(PARVELIN_OPENAI_BASE_URL=cls.fake.base):
                super().setUpClass()
        except BaseException:
            cls.fake.close()
            raise
        session = cls.app.session
        session.switch_to(cls.app.main_handle)
        store_settings(session, **cls.SETTINGS)
        # Stored before the reload: without a key the page turns the actions off.
        cls.app.invoke("set_api_key", {"provider": "openai", "key": "sk-e2e-test"})
        # The page reads the provider and hands the watcher options to the core when it loads.
        session.navigate(session.url())
        cls.app.wait_bridge()

    @classmethod
    def tearDownClass(cls):
        try:
            if getattr(cls, "app", None) is not None:
                cls.app.invoke("delete_api_key", {"provider": "openai"})
        finally:
            super().tearDownClass()
            cls.fake.close()
