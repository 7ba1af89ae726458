"""The five windows: pages, titles, what is shown, events between them, close-hides, second launch."""

import contextlib
import os
import subprocess
import time
import unittest

import webdriver as wd
import x11
from support import ORIGIN, WINDOWS, AppTestCase, page_of
from test_tray import Watcher

# Registers a listener that records what reaches this page; returns when listen() resolved.
LISTEN = """
const [event, done] = arguments;
window.__e2eGot = window.__e2eGot || {};
window.__e2eGot[event] = [];
window.__PARVELIN__.listen(event, e => window.__e2eGot[event].push(e)).then(
  unlisten => { window.__e2eUnlisten = unlisten; done({ok: true, type: typeof unlisten}); },
  e => done({ok: false, error: String(e && e.message || e)}));
"""
NORMAL, ICONIC = 1, 3  # WM_STATE
EMIT = "const [event, payload] = arguments; window.__PARVELIN__.emit(event, payload); return true;"
GOT = "const [event] = arguments; return (window.__e2eGot || {})[event] || null;"


def payload_of(delivered):
    """Listeners may get the payload itself or an event object {event, payload, ...}."""
    if isinstance(delivered, dict) and "payload" in delivered:
        return delivered["payload"]
    return delivered


class WindowsTest(AppTestCase):
    def setUp(self):
        self.switch("main")

    def tearDown(self):
        # Leave main shown for the next test whatever happened.
        try:
            self.switch("main")
            if not self.x.viewable(self.main_x_window()):
                self.app.invoke("show_main_window")
        except Exception:
            pass

    def test_five_windows_load_their_pages(self):
        pages = sorted((page_of(url) for url in self.handles), key=str)
        want = sorted(((ORIGIN, "/index.html", w) for _, w in WINDOWS.values()), key=str)
        self.assertEqual(pages, want, f"WebDriver windows: {sorted(self.handles)}")
        for label in WINDOWS:
            with self.subTest(window=label):
                self.switch(label)
                self.assertEqual(self.app.session.execute(
                    "return typeof window.__PARVELIN__.invoke + typeof window.__PARVELIN__.listen"
                    " + typeof window.__PARVELIN__.emit"), "functionfunctionfunction")

    def test_only_main_is_shown_with_its_title(self):
        main = self.main_x_window()
        self.wait_viewable(main, True)
        shown = {self.x.title(w) for w in self.x.windows_of(self.app.pid) if self.x.viewable(w)}
        self.assertEqual(shown, {WINDOWS["main"][0]})
        titles = {self.x.title(w) for w in self.x.windows_of(self.app.pid)}
        # Floating windows need not exist on the X server before they are first shown; those that
        # do must carry their titles (the GTK leader window has the program's name).
        unexpected = titles - {t for t, _ in WINDOWS.values()} - {"parvelin", "Parvelin", None}
        self.assertEqual(unexpected, set(), "unexpected window titles")
        self.assertEqual(self.app.session.current_handle(), self.handle_of("main"))

    def test_main_window_carries_the_program_mark_as_its_icon(self):
        main = self.main_x_window()

        def images() -> dict:
            # A list of images: width, height, then ARGB pixels row by row (the read may be cut short).
            icon = self.x._prop(main, "_NET_WM_ICON", "CARDINAL") or []
            found, at = {}, 0
            while at + 2 <= len(icon):
                width, height = icon[at], icon[at + 1]
                pixels = [p & 0xFFFFFFFF for p in icon[at + 2:at + 2 + width * height]]
                if len(pixels) == width * height:
                    found[width] = pixels
                at += 2 + width * height
            return found

        # The mark is decoded beside start-up and set once ready.
        try:
            wd.wait_for(lambda: 64 in images(), 10, what="a 64-pixel image in _NET_WM_ICON")
        except TimeoutError:
            self.fail(f"no 64-pixel mark on the main window; sizes {sorted(images())}")
        mark = images()[64]
        self.assertEqual(mark[0] >> 24, 0, "the corner is transparent")
        self.assertIn(0xFF2F296A, mark, "the mark is drawn in #2F296A")

    def test_main_page_paints(self):
        # Read back from the X server: a painted page shows more than one flat colour.
        main = self.main_x_window()
        self.wait_viewable(main, True)
        # A block drawn by the page itself, so even an empty view shows a second colour.
        self.app.session.execute(
            "const d = document.createElement('div');"
            "d.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:200px;background:#2f296a';"
            "document.body.appendChild(d);")
        wd.wait_for(lambda: x11.window_colours(self.x, main) >= 2, 15, 0.1,
                    what="the main window to show a painted page")

    def test_event_from_one_window_reaches_another(self):
        event, payload = "e2e-ping", {"n": 1, "text": "héllo \"quoted\" </script>"}
        self.switch("inline_overlay")
        listened = self.app.session.execute_async(LISTEN, event)
        self.assertTrue(listened["ok"], listened)
        self.assertEqual(listened["type"], "function", "listen() must resolve to an unlisten function")
        self.switch("main")
        self.app.session.execute(EMIT, event, payload)
        self.switch("inline_overlay")
        got = wd.wait_for(lambda: self.app.session.execute(GOT, event), 5, what="the event in the overlay")
        self.assertEqual([payload_of(g) for g in got], [payload])
        # After unlisten, nothing more arrives.
        self.app.session.execute_async("Promise.resolve(window.__e2eUnlisten()).then(() => arguments[0]())")
        self.switch("main")
        self.app.session.execute(EMIT, event, {"n": 2})
        time.sleep(0.5)
        self.switch("inline_overlay")
        self.assertEqual(len(self.app.session.execute(GOT, event)), 1)

    @contextlib.contextmanager
    def tray(self, kind: str | None):
        """What shows tray icons on a desktop, for the with-block: "watcher" (a StatusNotifier
        watcher with a host), "watcher without host", "xembed" (an XEmbed tray's selection on the
        test desktop's only screen) or None (nothing; the test desktop has no tray of its own)."""
        if kind in ("watcher", "watcher without host"):
            watcher = Watcher(*(["--no-host"] if kind == "watcher without host" else []))
            try:
                yield
            finally:
                watcher.stop()
        elif kind == "xembed":
            owner = self.x.own_selection("_NET_SYSTEM_TRAY_S0")
            try:
                yield
            finally:
                self.x.destroy(owner)
        else:
            yield

    def wait_closed(self, main, hidden: bool):
        """Hidden: off the screen and the taskbar. Otherwise minimised: iconic, still in the taskbar."""
        self.wait_viewable(main, False)
        if hidden:
            wd.wait_for(lambda: main not in self.x.client_list(), 5, what="the window to leave the taskbar")
            self.assertNotEqual(self.x.wm_state(main), ICONIC)
        else:
            wd.wait_for(lambda: self.x.wm_state(main) == ICONIC, 5, what="the main window to be iconified")
            self.assertIn(main, self.x.client_list(), "the taskbar lists the window")
            skip = self.x.atom("_NET_WM_STATE_SKIP_TASKBAR")
            self.assertNotIn(skip, self.x._prop(main, "_NET_WM_STATE", "ATOM") or [])
        time.sleep(0.3)
        self.assertTrue(self.app.running(), "a close request must not end the program")

    def test_close_hides_main_and_show_main_window_maps_it(self):
        self.enterContext(self.tray("watcher"))
        main = self.main_x_window()
        self.wait_viewable(main, True)
        self.x.request_close(main)
        self.wait_closed(main, hidden=True)
        self.assertEqual(self.app.invoke("get_platform"), "linux", "hidden main page still answers")
        self.assertIsNone(self.app.invoke("show_main_window"))
        self.wait_viewable(main, True)

    def test_close_minimizes_unless_a_tray_shows_the_icon(self):
        # Without a tray showing the icon the taskbar entry is the only way back: a close keeps it.
        # Each way back must bring up the window whichever way it went.
        back = {"taskbar": lambda main: self.x.activate(main),
                "show_main_window": lambda main: self.assertIsNone(self.app.invoke("show_main_window")),
                "shortcut": lambda main: subprocess.run(["xdotool", "key", "alt+v"], check=True, timeout=10)}
        for tray, icon_on, hidden, way_back in (
                (None, True, False, "taskbar"),
                (None, True, False, "shortcut"),
                ("watcher without host", True, False, "show_main_window"),
                ("watcher", False, False, "show_main_window"),
                ("watcher", True, True, "shortcut"),
                ("xembed", True, True, "show_main_window"),
                ("xembed", False, False, "taskbar")):
            with self.subTest(tray=tray, icon_on=icon_on):
                with self.tray(tray), contextlib.ExitStack() as stack:
                    main = self.main_x_window()
                    if not self.x.viewable(main):  # left closed by a failed case
                        self.app.invoke("show_main_window")
                    self.wait_viewable(main, True)
                    self.assertIsNone(self.app.invoke("set_menu_bar_icon_visible", {"visible": icon_on}))
                    stack.callback(self.app.invoke, "set_menu_bar_icon_visible", {"visible": True})
                    self.x.request_close(main)
                    self.wait_closed(main, hidden)
                    back[way_back](main)
                    self.wait_viewable(main, True)
                    self.assertEqual(self.x.wm_state(main), NORMAL)

    def test_fit_main_window_sizes_within_the_monitor(self):
        # The test screen is 1280x800 at scale 1: heights run from 560 up to 800 - 64.
        main = self.main_x_window()
        self.wait_viewable(main, True)
        width = x11._size(self.x, main)[0]
        for asked, height in ((400, 560), (2000, 736), (700, 700)):
            with self.subTest(asked=asked):
                # The page fits the window to its content too (when an update check ends, say):
                # asked again until the size is seen, so one such fit in between is no failure.
                def fitted():
                    self.assertIsNone(self.app.invoke("fit_main_window", {"height": asked}))
                    try:
                        return wd.wait_for(lambda: x11._size(self.x, main) == (width, height), 0.5, 0.05)
                    except TimeoutError:
                        return False
                wd.wait_for(fitted, 5, 0, what=f"main to be {width}x{height}")

    def test_second_launch_exits_and_shows_the_running_copy(self):
        main = self.main_x_window()
        # Hidden where a tray shows the icon, minimised where none does: brought back either way.
        for tray, hidden in (("watcher", True), (None, False)):
            with self.subTest(tray=tray), self.tray(tray):
                if not self.x.viewable(main):  # left closed by a failed case
                    self.app.invoke("show_main_window")
                self.wait_viewable(main, True)
                self.x.request_close(main)
                self.wait_closed(main, hidden)
                started = time.monotonic()
                log_path = os.path.join(wd.log_dir(), f"second-launch-{os.getpid()}.log")
                with open(log_path, "wb") as log:
                    second = subprocess.Popen([self.app.binary], stdin=subprocess.DEVNULL, stdout=log,
                                              stderr=subprocess.STDOUT, start_new_session=True)
                windows_of_second = set()
                try:
                    while second.poll() is None and time.monotonic() - started < 10:
                        windows_of_second.update(self.x.windows_of(second.pid))
                        time.sleep(0.02)
                finally:
                    rc = wd.end_process(second) if second.poll() is None else second.returncode
                took = time.monotonic() - started
                with open(log_path, errors="replace") as f:
                    output = f.read()[-2000:]
                self.assertEqual(rc, 0, f"second launch status; output:\n{output}")
                self.assertLess(took, 2.5, f"second launch took {took:.2f}s")
                self.assertEqual(windows_of_second, set(), "the second copy must not create windows")
                self.wait_viewable(main, True, timeout=3)
                self.assertEqual(self.x.wm_state(main), NORMAL)
                self.assertTrue(self.app.running())

if __name__ == "__main__":
    unittest.main()
