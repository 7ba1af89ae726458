"""Screen capture in the real program: the overlay covers the monitor above everything and Escape
cancels it; a region grab over a window of one colour gives those pixels, puts the same PNG on the
clipboard for other clients and adds a screenshot row to the history."""

import base64
import ctypes as C
import json
import os
import subprocess
import sys
import time

import webdriver as wd
import x11
from support import WINDOWS, AppTestCase

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "scripts"))
from run_test import read_png  # noqa: E402  (the strict PNG reader: CRCs, zlib, filters)

_x = x11._x
COLOUR = (0x33, 0x66, 0xCC)
FIXTURE = (200, 150, 160, 120)  # x, y, width, height on the root window


class XSetWindowAttributes(C.Structure):
    _fields_ = [("background_pixmap", C.c_ulong), ("background_pixel", C.c_ulong),
                ("border_pixmap", C.c_ulong), ("border_pixel", C.c_ulong),
                ("bit_gravity", C.c_int), ("win_gravity", C.c_int), ("backing_store", C.c_int),
                ("backing_planes", C.c_ulong), ("backing_pixel", C.c_ulong),
                ("save_under", C.c_int), ("event_mask", C.c_long),
                ("do_not_propagate_mask", C.c_long), ("override_redirect", C.c_int),
                ("colormap", C.c_ulong), ("cursor", C.c_ulong)]


_x.XCreateWindow.argtypes = [x11.Display_p, x11.Window, C.c_int, C.c_int, C.c_uint, C.c_uint,
                             C.c_uint, C.c_int, C.c_uint, C.c_void_p, C.c_ulong,
                             C.POINTER(XSetWindowAttributes)]
_x.XCreateWindow.restype = x11.Window
_x.XMapRaised.argtypes = [x11.Display_p, x11.Window]
_x.XDestroyWindow.argtypes = [x11.Display_p, x11.Window]

CW_BACK_PIXEL, CW_OVERRIDE_REDIRECT = 1 << 1, 1 << 9


def colour_window(x: x11.X, rect, rgb) -> int:
    """An override-redirect window of one colour at an exact place."""
    attrs = XSetWindowAttributes()
    attrs.background_pixel = (rgb[0] << 16) | (rgb[1] << 8) | rgb[2]
    attrs.override_redirect = 1
    w = _x.XCreateWindow(x.d, x.root, rect[0], rect[1], rect[2], rect[3], 0, 0, 1, None,
                         CW_BACK_PIXEL | CW_OVERRIDE_REDIRECT, C.byref(attrs))
    _x.XMapRaised(x.d, w)
    _x.XSync(x.d, 0)
    return w


def geometry(x: x11.X, w: int):
    attrs = x11.XWindowAttributes()
    if not _x.XGetWindowAttributes(x.d, w, C.byref(attrs)):
        return None
    return attrs.x, attrs.y, attrs.width, attrs.height, attrs.override_redirect


def screen_size() -> tuple[int, int]:
    out = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True,
                         check=True, timeout=10).stdout.split()
    return int(out[0]), int(out[1])


class CaptureTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        session = cls.app.session
        session.switch_to(cls.app.main_handle)
        stored = session.execute("return localStorage.getItem('parvelin:settings')")
        settings = dict(json.loads(stored) if stored else {}, historyEnabled=True)
        session.execute("localStorage.setItem('parvelin:settings', arguments[0])", json.dumps(settings))
        session.navigate(session.url())
        cls.app.wait_bridge()
        cls.overlay = wd.wait_for(lambda: cls.x.find(cls.app.pid, WINDOWS["capture_overlay"][0]), 10,
                                  what="the capture overlay's X window")

    def setUp(self):
        self.switch("main")
        subprocess.run(["xdotool", "mousemove", "20", "20"], check=True, timeout=10)
        if not self.x.viewable(self.main_x_window()):
            self.app.invoke("show_main_window")
        self.wait_viewable(self.main_x_window(), True)

    def open_overlay(self):
        self.assertIsNone(self.app.invoke("show_capture_overlay_command"))
        self.wait_viewable(self.overlay, True)

    def test_overlay_covers_the_monitor_and_escape_cancels(self):
        main = self.main_x_window()
        self.open_overlay()
        width, height = screen_size()
        self.assertEqual(geometry(self.x, self.overlay), (0, 0, width, height, 1))
        self.wait_viewable(main, False)
        self.switch("capture_overlay")
        self.assertEqual(self.app.invoke("get_overlay_monitor_info"),
                         {"logicalWidth": width, "logicalHeight": height, "scaleFactor": 1.0})
        # A second request while it is open changes nothing.
        self.assertIsNone(self.app.invoke("show_capture_overlay_command"))
        # The overlay holds the keyboard focus: a real Escape reaches its page.
        subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=10)
        self.wait_viewable(self.overlay, False)
        self.wait_viewable(main, True)

    def test_region_grab_of_a_coloured_window_reaches_clipboard_and_history(self):
        self.assertIsNone(self.app.invoke("clear_history"))
        self.addCleanup(lambda: (self.switch("main"), self.app.invoke("clear_history")))
        fixture = colour_window(self.x, FIXTURE, COLOUR)
        self.addCleanup(lambda: (_x.XDestroyWindow(self.x.d, fixture), _x.XSync(self.x.d, 0)))
        main = self.main_x_window()
        self.open_overlay()
        self.switch("capture_overlay")
        region = {"logicalX": 210, "logicalY": 160, "logicalW": 120, "logicalH": 90}
        result = self.app.invoke("capture_region_grab", region)
        self.assertEqual(list(result), ["pngBase64", "width", "height"])
        self.assertEqual((result["width"], result["height"]), (120, 90))
        self.assertFalse(self.x.viewable(self.overlay))
        self.wait_viewable(main, True)

        png = base64.b64decode(result["pngBase64"], validate=True)
        width, height, channels, rows = read_png(png)
        self.assertEqual((width, height), (120, 90))
        want = bytes(COLOUR) + (b"\xff" if channels == 4 else b"")
        self.assertTrue(all(row == want * width for row in rows), "pixels other than the fixture's")

        served = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                                capture_output=True, check=True, timeout=10).stdout
        self.assertEqual(served, png)

        self.switch("main")
        rows = wd.wait_for(lambda: self.app.invoke("list_history", {"limit": 5}), 10, 0.1,
                           what="the screenshot row")
        self.assertEqual([(r["kind"], r["width"], r["height"]) for r in rows], [("image", 120, 90)])

    def test_a_selection_without_area_fails_and_brings_main_back(self):
        main = self.main_x_window()
        self.open_overlay()
        self.switch("capture_overlay")
        region = {"logicalX": 10, "logicalY": 10, "logicalW": 0.4, "logicalH": 300}
        self.assertRejects("capture_region_grab", region, "Selection is empty or outside the monitor.")
        self.assertFalse(self.x.viewable(self.overlay))
        self.wait_viewable(main, True)


if __name__ == "__main__":
    import unittest
    unittest.main()
