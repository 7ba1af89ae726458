"""The inline overlay in the real program: the icon appears without taking the focus from the
application in front, the palette takes the keyboard and gives it back when hidden, and every
position stays inside the monitor."""

import ctypes as C
import os
import subprocess
import time

import webdriver as wd
import x11
from support import WINDOWS, AppTestCase

_x = x11._x
_x.XCreateSimpleWindow.argtypes = [x11.Display_p, x11.Window, C.c_int, C.c_int, C.c_uint, C.c_uint,
                                   C.c_uint, C.c_ulong, C.c_ulong]
_x.XCreateSimpleWindow.restype = x11.Window
_x.XMapRaised.argtypes = [x11.Display_p, x11.Window]
_x.XDestroyWindow.argtypes = [x11.Display_p, x11.Window]
_x.XChangeProperty.argtypes = [x11.Display_p, x11.Window, x11.Atom, x11.Atom, C.c_int, C.c_int,
                               C.c_void_p, C.c_int]

# Collects what the page hears of the given events, and its key presses, from now on (listening
# once per page).
LISTEN = """
const [events, done] = arguments;
window.__e2eKeys = [];
window.__e2eGot = Object.fromEntries(events.map(name => [name, []]));
if (window.__e2eListening) return done(true);
window.__e2eListening = true;
window.addEventListener('keydown', e => window.__e2eKeys.push(e.key));
Promise.all(events.map(name => window.__PARVELIN__.listen(name, e => window.__e2eGot[name].push(
  e && typeof e === 'object' && 'payload' in e ? e.payload : e))))
  .then(() => done(true), e => done(String(e)));
"""
GOT = "return (window.__e2eGot || {})[arguments[0]] || [];"
# Opens the palette on a selection built in the page (the megabytes never cross the driver); the
# command's outcome lands in window.__e2eSwap.
OPEN_LARGE = """
const [words] = arguments;
window.__e2eSwap = null;
const selection = 'word '.repeat(words);
window.__PARVELIN__.invoke('inline_overlay_swap_to_palette', {selection, icon: 'sparkles'})
  .then(() => { window.__e2eSwap = 'ok'; }, e => { window.__e2eSwap = String(e); });
return selection.length;
"""
PALETTE_TEXT = """
const note = document.querySelector('.inlinePalette [role="note"]');
return {swap: window.__e2eSwap, note: note ? note.textContent : null,
        box: document.querySelector('textarea.inlineText') !== null};
"""
EVENTS = ["inline-overlay-icon-mode", "inline-overlay-config", "inline-overlay-hidden",
          "inline-icon-mousemove", "inline-icon-hover", "inline-overlay-raised"]


def xdotool(*args) -> str:
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=True,
                          timeout=10).stdout.strip()


def focused() -> int:
    return int(xdotool("getwindowfocus"))


def screen_size() -> tuple[int, int]:
    w, h = xdotool("getdisplaygeometry").split()
    return int(w), int(h)


class InlineOverlayTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.overlay = wd.wait_for(lambda: cls.x.find(cls.app.pid, WINDOWS["inline_overlay"][0]), 10,
                                  what="the inline overlay's X window")

    def setUp(self):
        self.switch("inline_overlay")
        self.assertIs(self.app.session.execute_async(LISTEN, EVENTS), True)
        self.addCleanup(self.app.invoke, "inline_overlay_hide")
        self.addCleanup(self.switch, "inline_overlay")

    def got(self, event: str) -> list:
        return self.app.session.execute(GOT, event)

    def geometry(self):
        attrs = x11.XWindowAttributes()
        self.assertTrue(_x.XGetWindowAttributes(self.x.d, self.overlay, C.byref(attrs)))
        return attrs.x, attrs.y, attrs.width, attrs.height

    def wait_geometry(self, want):
        wd.wait_for(lambda: self.geometry() == want, 5, 0.05,
                    what=f"the overlay at {want}, now {self.geometry()}")

    def fixture_window(self) -> int:
        """A managed window of another client, given the focus by the window manager."""
        w = _x.XCreateSimpleWindow(self.x.d, self.x.root, 600, 300, 300, 200, 0, 0, 0x808080)
        names = b"fixture\0Fixture\0"
        _x.XChangeProperty(self.x.d, w, self.x.atom("WM_CLASS"), self.x.atom("STRING"), 8, 0,
                           names, len(names))
        _x.XMapRaised(self.x.d, w)
        _x.XSync(self.x.d, 0)
        self.addCleanup(lambda: (_x.XDestroyWindow(self.x.d, w), _x.XSync(self.x.d, 0)))
        self.wait_viewable(w, True)
        xdotool("windowactivate", "--sync", str(w))
        wd.wait_for(lambda: focused() == w, 5, 0.05, what="the fixture to hold the focus")
        return w

    def test_icon_leaves_the_focus_and_the_palette_takes_it_until_hidden(self):
        fixture = self.fixture_window()
        active = self.x.active_window()
        # Shown twice: the second showing adds no second pointer relay.
        for _ in range(2):
            self.assertIsNone(self.app.invoke("inline_overlay_show_icon",
                                              {"x": 10, "y": 10, "icon": "sparkles", "hint": False}))
        self.wait_viewable(self.overlay, True)
        self.wait_geometry((0, 0, 52, 52))
        attrs = x11.XWindowAttributes()
        _x.XGetWindowAttributes(self.x.d, self.overlay, C.byref(attrs))
        self.assertEqual(attrs.override_redirect, 1)
        self.assertEqual(self.got("inline-overlay-icon-mode"), [{"icon": "sparkles"}] * 2)
        time.sleep(0.3)
        self.assertEqual(focused(), fixture)
        self.assertEqual(self.x.active_window(), active)

        # The page hears where the pointer is over the icon, y from the top, and when it leaves.
        xdotool("mousemove", "20", "30")
        moves = wd.wait_for(lambda: self.got("inline-icon-mousemove"), 5, 0.05, what="a move event")
        self.assertEqual(moves[-1], [20, 30])
        before = len(moves)
        xdotool("mousemove", "25", "35")
        wd.wait_for(lambda: len(self.got("inline-icon-mousemove")) > before, 5, 0.05, what="a move")
        time.sleep(0.2)
        self.assertEqual(self.got("inline-icon-mousemove")[before:], [[25, 35]])
        xdotool("mousemove", "300", "300")
        wd.wait_for(lambda: self.got("inline-icon-hover") == [False], 5, 0.05, what="the hover end")

        self.assertIsNone(self.app.invoke("inline_overlay_swap_to_palette",
                                          {"selection": "hello", "icon": "sparkles"}))
        # The core opens the palette at 360x320; its page then asks for the size of what it shows.
        wd.wait_for(lambda: self.geometry()[:2] == (0, 0) and self.geometry()[2:] not in ((52, 52), (360, 320)),
                    5, 0.05, what="the palette at the size its page asks for")
        palette = self.geometry()
        self.assertEqual(self.got("inline-overlay-config"),
                         [{"icon": "sparkles", "selection": "hello", "sourceApp": None}])
        wd.wait_for(lambda: focused() == self.overlay, 5, 0.05, what="the palette to take the focus")
        xdotool("type", "abc")
        wd.wait_for(lambda: self.app.session.execute("return window.__e2eKeys")[-3:] == ["a", "b", "c"],
                    5, 0.05, what="the typed keys in the palette")

        # No move events while the palette is open; a new icon only re-raises the palette.
        before = len(self.got("inline-icon-mousemove"))
        xdotool("mousemove", "40", "50")
        self.assertIsNone(self.app.invoke("inline_overlay_show_icon",
                                          {"x": 500, "y": 500, "icon": "x", "hint": True}))
        time.sleep(0.3)
        self.assertEqual(len(self.got("inline-icon-mousemove")), before)
        self.assertEqual(len(self.got("inline-overlay-icon-mode")), 2)
        self.assertEqual(self.geometry(), palette)

        self.assertIsNone(self.app.invoke("inline_overlay_hide"))
        self.wait_viewable(self.overlay, False)
        self.assertEqual(self.got("inline-overlay-hidden"), [None])
        wd.wait_for(lambda: focused() == fixture, 5, 0.05, what="the focus back at the fixture")

    def test_drag_and_resize_keep_the_overlay_on_its_monitor(self):
        xdotool("mousemove", "1", "1")
        self.assertIsNone(self.app.invoke("inline_overlay_show_icon",
                                          {"x": 500, "y": 400, "icon": "i", "hint": False}))
        self.wait_viewable(self.overlay, True)
        self.wait_geometry((482, 358, 52, 52))
        # Without a begin, the first move fixes the base; later moves are from that base too.
        self.assertIsNone(self.app.invoke("inline_drag_to", {"dx": 30, "dy": -20}))
        self.wait_geometry((512, 338, 52, 52))
        self.assertIsNone(self.app.invoke("inline_drag_to", {"dx": 40, "dy": 0}))
        self.wait_geometry((522, 358, 52, 52))
        self.assertIsNone(self.app.invoke("inline_drag_note_end"))
        self.assertIsNone(self.app.invoke("inline_drag_begin"))
        width, _ = screen_size()
        self.assertIsNone(self.app.invoke("inline_drag_to", {"dx": 100000, "dy": -100000}))
        self.wait_geometry((width - 52 - 8, 0, 52, 52))
        self.assertIsNone(self.app.invoke("inline_drag_note_end"))

        self.assertIsNone(self.app.invoke("inline_resize", {"width": 100, "height": 1000}))
        self.wait_geometry((width - 160 - 8, 0, 160, 720))
        self.assertIsNone(self.app.invoke("inline_resize", {"width": 400, "height": 300}))
        self.wait_geometry((width - 400 - 8, 0, 400, 300))

    def test_inline_shortcut_opens_the_palette_at_the_pointer_once(self):
        fixture = self.fixture_window()
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"from the clipboard",
                       check=True, timeout=10)
        xdotool("mousemove", "1000", "700")
        xdotool("key", "alt+shift+v")
        configs = wd.wait_for(lambda: self.got("inline-overlay-config"), 10, 0.05,
                              what="the palette's configuration")
        self.assertEqual(len(configs), 1)
        self.assertEqual((configs[0]["icon"], configs[0]["selection"], configs[0]["diagnostics"]),
                         (None, "from the clipboard",
                          {"capturedViaCtrlC": False, "usedCurrentClipboard": True}))
        self.wait_viewable(self.overlay, True)
        width, height = screen_size()
        # Pointer + 12, pulled back inside the monitor with its right and bottom margins, at the
        # size the page asks for.
        def placed():
            x, y, w, h = self.geometry()
            return (w, h) != (360, 320) and x == min(1012, width - w - 8) and \
                y == min(712, height - 48 - 320 - 8)
        wd.wait_for(placed, 5, 0.05, what="the palette at the pointer")
        wd.wait_for(lambda: focused() == self.overlay, 5, 0.05, what="the palette to take the focus")

        # Pressed again while the palette is open: raised, not opened a second time.
        xdotool("key", "alt+shift+v")
        wd.wait_for(lambda: self.got("inline-overlay-raised"), 5, 0.05, what="the palette raised")
        self.assertEqual(len(self.got("inline-overlay-config")), 1)

        self.assertIsNone(self.app.invoke("inline_overlay_hide"))
        wd.wait_for(lambda: focused() == fixture, 5, 0.05, what="the focus back at the fixture")

    def test_a_10_mb_selection_shows_its_size_and_every_page_keeps_answering(self):
        self.assertEqual(self.app.session.execute(OPEN_LARGE, 2_000_000), 10_000_000)
        # All windows share one web process: a page busy with the text would stall the main one.
        self.switch("main")
        trips = []
        end = time.monotonic() + 5
        while time.monotonic() < end:
            start = time.monotonic()
            self.app.invoke("get_platform", timeout=120)
            trips.append(time.monotonic() - start)
            time.sleep(0.1)
        # Only a freeze fails this (it stood at 34-70 s); bench/large_selection.py has the figures.
        self.assertLess(max(trips), 15, f"round trips of a cheap command: {trips}")
        self.switch("inline_overlay")
        shown = wd.wait_for(lambda: (lambda p: p if p["note"] else None)(
            self.app.session.execute(PALETTE_TEXT)), 30, 0.1, what="the palette's size notice")
        self.assertEqual(shown["swap"], "ok")
        self.assertFalse(shown["box"], "ten megabytes are never laid out in the text box")
        self.assertIn("(10 MB)", shown["note"])

    def test_bad_arguments_are_refused(self):
        self.assertRejects("inline_resize", {"width": -1, "height": 100},
                           prefix="invalid args `width` for command `inline_resize`")
        self.assertRejects("inline_overlay_show_icon", {"x": 1, "y": 2, "icon": "i"},
                           prefix="invalid args `hint` for command `inline_overlay_show_icon`")


if __name__ == "__main__":
    import unittest
    unittest.main()
