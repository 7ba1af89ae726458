"""A text copied in another X application reaches the history with that application as its source:
read_clipboard_snapshot -> save_history -> list_history, called from the page."""

import ctypes as C
import os
import time
import subprocess
import tempfile
import unittest

import webdriver as wd
import x11
from support import AppTestCase, in_desktop

_x = C.CDLL("libX11.so.6")
_x.XOpenDisplay.restype = C.c_void_p
_x.XOpenDisplay.argtypes = [C.c_char_p]
_x.XDefaultRootWindow.restype = C.c_ulong
_x.XDefaultRootWindow.argtypes = [C.c_void_p]
_x.XCreateSimpleWindow.restype = C.c_ulong
_x.XCreateSimpleWindow.argtypes = [C.c_void_p, C.c_ulong, C.c_int, C.c_int, C.c_uint, C.c_uint,
                                   C.c_uint, C.c_ulong, C.c_ulong]
_x.XInternAtom.restype = C.c_ulong
_x.XInternAtom.argtypes = [C.c_void_p, C.c_char_p, C.c_int]
_x.XChangeProperty.argtypes = [C.c_void_p, C.c_ulong, C.c_ulong, C.c_ulong, C.c_int, C.c_int,
                               C.c_void_p, C.c_int]
_x.XMapWindow.argtypes = [C.c_void_p, C.c_ulong]
_x.XDestroyWindow.argtypes = [C.c_void_p, C.c_ulong]
_x.XSync.argtypes = [C.c_void_p, C.c_int]
_x.XCloseDisplay.argtypes = [C.c_void_p]

XA_CARDINAL, XA_STRING, XA_WM_CLASS = 6, 31, 67
PROP_MODE_REPLACE = 0


class FixtureWindow:
    """A mapped top-level window of this process with a WM_CLASS and _NET_WM_PID, made active."""

    def __init__(self, instance: str, wm_class: str):
        self.d = _x.XOpenDisplay(os.environ["DISPLAY"].encode())
        root = _x.XDefaultRootWindow(self.d)
        self.w = _x.XCreateSimpleWindow(self.d, root, 10, 10, 200, 120, 0, 0, 0xffffff)
        name = f"{instance}\0{wm_class}\0".encode()
        _x.XChangeProperty(self.d, self.w, XA_WM_CLASS, XA_STRING, 8, PROP_MODE_REPLACE, name, len(name))
        pid = C.c_long(os.getpid())
        _x.XChangeProperty(self.d, self.w, _x.XInternAtom(self.d, b"_NET_WM_PID", 0), XA_CARDINAL, 32,
                           PROP_MODE_REPLACE, C.byref(pid), 1)
        _x.XMapWindow(self.d, self.w)
        _x.XSync(self.d, 0)

    def activate(self):
        subprocess.run(["xdotool", "windowactivate", "--sync", str(self.w)], check=True,
                       timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wd.wait_for(lambda: subprocess.run(["xdotool", "getactivewindow"], capture_output=True,
                                           text=True).stdout.strip() == str(self.w),
                    5, what="the fixture window to be active")

    def close(self):
        _x.XDestroyWindow(self.d, self.w)
        _x.XCloseDisplay(self.d)


def xclip_copy(text: str):
    # xclip's server keeps serving after the foreground process exits.
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode(), check=True,
                   timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# Turns the main page's own clipboard poll off (it would store the copies these tests store by
# hand) and reloads the page so that it reads the stored settings again.
DISABLE_PAGE_HISTORY = """
const done = arguments[0];
const key = 'parvelin:settings';
const settings = JSON.parse(localStorage.getItem(key) || '{}');
settings.historyEnabled = false;
localStorage.setItem(key, JSON.stringify(settings));
window.__e2eBeforeReload = true;
setTimeout(() => location.reload(), 0);
done(true);
"""
PAGE_RELOADED = "return !window.__e2eBeforeReload && !!window.__PARVELIN__;"


class HistoryTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        # A data directory of its own, so the changed setting stays with this class.
        data = tempfile.TemporaryDirectory()
        cls.addClassCleanup(data.cleanup)
        if not in_desktop():
            raise unittest.SkipTest("run inside scripts/test-desktop.sh")
        cls.app = wd.App.launch(env=dict(os.environ, XDG_DATA_HOME=data.name))
        cls.x = x11.X()
        cls.handles = cls.app.handles_by_url()
        session = cls.app.session
        session.switch_to(cls.app.main_handle)
        session.execute_async(DISABLE_PAGE_HISTORY)

        def reloaded():
            try:
                return session.execute(PAGE_RELOADED)
            except wd.WebDriverError:
                return False
        wd.wait_for(reloaded, 30, 0.1, what="the main page to reload")

    def setUp(self):
        self.switch("main")
        self.assertIsNone(self.app.invoke("clear_history"))
        self.window = FixtureWindow("fixture-editor", "Fixture Editor")
        self.addCleanup(self.window.close)
        self.window.activate()
        self.source = {"name": "Fixture Editor", "id": "fixture-editor",
                       "path": os.path.realpath(f"/proc/{os.getpid()}/exe")}

    def snapshot_of(self, text: str):
        def read():
            # xclip's server takes the clipboard after its foreground process exits: until then
            # the clipboard may still be empty.
            try:
                s = self.app.invoke("read_clipboard_snapshot")
            except wd.CommandError:
                return None
            return s if s["text"] == text else None
        return wd.wait_for(read, 5, what="the copied text on the clipboard")

    def test_copied_text_is_saved_with_its_source_application(self):
        text = "quarterly numbers for the review"
        xclip_copy(text)
        snapshot = self.snapshot_of(text)
        self.assertEqual(snapshot["sourceApp"], self.source)

        saved = self.app.invoke("save_history", {"text": snapshot["text"], "sensitive": False,
                                                 "ignoredApps": [], "maxItems": 20})
        self.assertEqual((saved["kept"], saved["reason"], saved["rowCount"]), (True, None, 1))

        items = self.app.invoke("list_history", {"limit": 10})
        self.assertEqual(len(items), 1)
        self.assertEqual(list(items[0]), ["id", "text", "createdAt", "sensitive", "source", "kind",
                                          "thumb", "width", "height"])
        self.assertEqual((items[0]["id"], items[0]["text"], items[0]["source"], items[0]["kind"]),
                         (saved["id"], text, "user", "text"))

    def test_copy_from_an_ignored_application_is_not_saved(self):
        text = "copied from the ignored editor"
        xclip_copy(text)
        snapshot = self.snapshot_of(text)
        self.assertEqual(snapshot["sourceApp"]["name"], "Fixture Editor")
        rule = {"name": "Fixture Editor", "id": "fixture-editor", "skipHistory": True}
        saved = self.app.invoke("save_history", {"text": text, "sensitive": False,
                                                 "ignoredApps": [rule]})
        self.assertEqual(saved, {"kept": False, "id": None, "reason": "ignored app (Fixture Editor)",
                                 "rowCount": 0})
        self.assertEqual(self.app.invoke("list_history", {}), [])

    def test_text_our_own_page_put_on_the_clipboard_reads_at_once(self):
        # The page's own copy is owned by the program's main thread, which also runs the read.
        self.assertIsNone(self.app.invoke("plugin:clipboard-manager|write_text", {"text": "from the page"}))
        started = time.monotonic()
        snapshot = self.app.invoke("read_clipboard_snapshot")
        self.assertEqual(snapshot["text"], "from the page")
        self.assertLess(time.monotonic() - started, 0.9, "the read must not wait for its own answer")
        started = time.monotonic()
        self.assertIsNone(self.app.invoke("clipboard_image_preview"))
        self.assertFalse(self.app.invoke("has_clipboard_image"))
        self.assertLess(time.monotonic() - started, 0.9, "the image checks must not wait either")

    def test_argument_errors(self):
        self.assertRejects("save_history", {"sensitive": False},
                           "invalid args `text` for command `save_history`: "
                           "command save_history missing required key text")
        self.assertRejects("save_history", {"text": "x", "sensitive": False, "ignoredApps": [{"name": "A"}]},
                           prefix="invalid args `ignoredApps` for command `save_history`: ")
        self.assertRejects("list_history", {"limit": 1.5},
                           prefix="invalid args `limit` for command `list_history`: ")


if __name__ == "__main__":
    unittest.main()
