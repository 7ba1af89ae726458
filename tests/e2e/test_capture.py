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
import unittest

import webdriver as wd
import x11
from support import WINDOWS, AppTestCase
from test_selection import TextApp, xdotool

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
_x.XSetInputFocus.argtypes = [x11.Display_p, x11.Window, C.c_int, C.c_ulong]
_x.XChangeProperty.argtypes = [x11.Display_p, x11.Window, x11.Atom, x11.Atom, C.c_int, C.c_int,
                               C.c_void_p, C.c_int]
_x.XTranslateCoordinates.argtypes = [x11.Display_p, x11.Window, x11.Window, C.c_int, C.c_int,
                                     C.POINTER(C.c_int), C.POINTER(C.c_int), C.POINTER(x11.Window)]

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


def app_window(x: x11.X, size, wm_class: str) -> int:
    """A window the window manager manages, owned by this process (_NET_WM_PID) and named by
    WM_CLASS, mapped on top."""
    attrs = XSetWindowAttributes()
    attrs.background_pixel = 0x808080
    w = _x.XCreateWindow(x.d, x.root, 400, 300, size[0], size[1], 0, 0, 1, None, CW_BACK_PIXEL,
                         C.byref(attrs))
    names = f"{wm_class}\0{wm_class}\0".encode()
    _x.XChangeProperty(x.d, w, x.atom("WM_CLASS"), x.atom("STRING"), 8, 0, names, len(names))
    pid = (C.c_long * 1)(os.getpid())
    _x.XChangeProperty(x.d, w, x.atom("_NET_WM_PID"), x.atom("CARDINAL"), 32, 0, pid, 1)
    _x.XMapRaised(x.d, w)
    _x.XSync(x.d, 0)
    return w


def root_position(x: x11.X, w: int):
    rx, ry, child = C.c_int(), C.c_int(), x11.Window()
    _x.XTranslateCoordinates(x.d, w, x.root, 0, 0, C.byref(rx), C.byref(ry), C.byref(child))
    return rx.value, ry.value


def geometry(x: x11.X, w: int):
    attrs = x11.XWindowAttributes()
    if not _x.XGetWindowAttributes(x.d, w, C.byref(attrs)):
        return None
    return attrs.x, attrs.y, attrs.width, attrs.height, attrs.override_redirect


_PREVIEW_LOADED = "const i = document.querySelector('img.image-palette-preview'); return !!i && i.complete;"


def stays(read, settle=0.5) -> bool:
    """Whether `read` gives the same answer twice, `settle` seconds apart."""
    first = read()
    time.sleep(settle)
    return read() == first


def close_to(a, b, tolerance=3) -> bool:
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def check_selection_frames(test, x: x11.X, overlay: int, main: int, open_overlay, env=None):
    """What the user sees on the overlay, read back from its window: the screen under it dimmed
    (not an opaque fill), exactly one selection while dragging with the real pointer (XTest), the
    place of a shrunk selection showing the screen again, and a reopened overlay without the last
    opening's box."""
    # Laid out to fit a 1024 x 768 screen.
    white = colour_window(x, (100, 200, 650, 450), (255, 255, 255))
    green = colour_window(x, (800, 200, 200, 300), (0x20, 0xA0, 0x20))
    test.addCleanup(lambda: (_x.XDestroyWindow(x.d, white), _x.XDestroyWindow(x.d, green), _x.XSync(x.d, 0)))

    def xdo(*args):
        subprocess.run(["xdotool", *map(str, args)], check=True, timeout=10, env=env)

    def frame():
        return x11.Pixels(x, overlay)

    never_selected, in_green = (700, 620), (900, 350)
    xdo("mousemove", 20, 20)
    open_overlay()
    # White under the 0x52 dim of #1F1B38 is about (183, 180, 190); a loaded machine may take a
    # while to paint the page.
    wd.wait_for(lambda: all(150 < c < 220 for c in frame().at(*never_selected)), 20,
                what="the white window, dimmed, on the overlay")
    xdo("mousemove", 200, 300, "mousedown", 1, "mousemove", 400, 400, "mousemove", 600, 550)
    test.addCleanup(lambda: xdo("mouseup", 1))
    wd.wait_for(lambda: not close_to(frame().at(400, 425), frame().at(*never_selected)), 10,
                what="the selection from (200, 300) to (600, 550)")
    xdo("mousemove", 300, 350)

    # Without a compositor a read can land in the middle of a repaint: the frame judged is one that
    # shows the shrunk box, read whole.
    def shrunk():
        f = frame()
        outside = f.at(*never_selected)
        # Where the first box's inside and its right and bottom edges were, and the new box.
        gone = all(close_to(f.at(*p), outside) for p in ((400, 425), (600, 425), (400, 550), (599, 549)))
        return f if gone and not close_to(f.at(250, 325), outside) else None
    f = wd.wait_for(shrunk, 10, what="the first box's place to show the dimmed screen again, beside the new box")

    outside, inside = f.at(*never_selected), f.at(250, 325)
    # Outside the selection: the screen, dimmed further, not an opaque dark fill.
    test.assertTrue(all(110 < c < 200 for c in outside), f"outside the selection over white: {outside}")
    r, g, b = f.at(*in_green)
    test.assertTrue(g > r + 40 and g > b + 40, f"the green window under the overlay: {(r, g, b)}")
    # One box on the row through it: two edges between outside and inside, nothing else.
    kinds = ""
    for px in range(110, 740):
        c = f.at(px, 325)
        kind = "o" if close_to(c, outside) else "i" if close_to(c, inside) else "e"
        if not kinds or kinds[-1] != kind:
            kinds += kind
    test.assertEqual(kinds, "oeieo", "one selection box across the row")

    xdo("mouseup", 1)
    wd.wait_for(lambda: not x.viewable(overlay), 10, what="the grab to hide the overlay")
    # The grab is over once it has brought the main window back.
    wd.wait_for(lambda: x.viewable(main), 10, what="the main window back after the grab")
    open_overlay()

    def clean():
        f = frame()
        plain = f.at(*never_selected)
        # The old box's inside, its edges and its size tag: all the plain dimmed white.
        return all(150 < c < 220 for c in plain) and all(
            close_to(f.at(*p), plain) for p in ((250, 325), (200, 325), (300, 350), (210, 285), (400, 425)))
    wd.wait_for(clean, 10, what="the reopened overlay without the last opening's box")
    display = (env or os.environ)["DISPLAY"]
    wd.wait_for(lambda: x_focus(display) == overlay, 10, what="the overlay to hold the keyboard")
    xdo("key", "Escape")
    wd.wait_for(lambda: not x.viewable(overlay), 10, what="Escape to hide the overlay")


def x_focus(display: str | None = None) -> int:
    env = dict(os.environ, DISPLAY=display) if display else None
    out = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True, check=True,
                         timeout=10, env=env).stdout
    return int(out)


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
        cls.palette = wd.wait_for(lambda: cls.x.find(cls.app.pid, WINDOWS["image_palette"][0]), 10,
                                  what="the image palette's X window")

    def setUp(self):
        self.switch("main")
        subprocess.run(["xdotool", "mousemove", "20", "20"], check=True, timeout=10)
        if not self.x.viewable(self.main_x_window()):
            self.app.invoke("show_main_window")
        self.wait_viewable(self.main_x_window(), True)

    def tearDown(self):
        # An overlay left up by a failed step would hold the next steps' keys and pointer.
        if self.x.viewable(self.overlay):
            self.switch("main")
            self.app.invoke("capture_overlay_cancel")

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
        # The overlay takes the keyboard focus: a real Escape reaches its page.
        wd.wait_for(lambda: x_focus() == self.overlay, 10, what="the overlay to hold the keyboard")
        subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=10)
        self.wait_viewable(self.overlay, False)
        self.wait_viewable(main, True)

    def test_capture_shortcut_opens_the_overlay(self):
        main = self.main_x_window()
        subprocess.run(["xdotool", "key", "alt+shift+s"], check=True, timeout=10)
        self.wait_viewable(self.overlay, True)
        self.wait_viewable(main, False)
        wd.wait_for(lambda: x_focus() == self.overlay, 10, what="the overlay to hold the keyboard")
        subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=10)
        self.wait_viewable(self.overlay, False)
        self.wait_viewable(main, True)

    def test_overlay_takes_the_keyboard_back_from_another_program(self):
        # As a window manager does when the main window hides: another client moves the focus on.
        main = self.main_x_window()
        self.open_overlay()
        self.wait_viewable(main, False)
        wd.wait_for(lambda: x_focus() == self.overlay, 10, what="the overlay to hold the keyboard")
        other = colour_window(self.x, (10, 10, 40, 40), (0, 0, 0))
        self.addCleanup(_x.XDestroyWindow, self.x.d, other)
        _x.XSetInputFocus(self.x.d, other, 2, 0)  # RevertToParent, CurrentTime
        _x.XSync(self.x.d, 0)
        wd.wait_for(lambda: x_focus() == self.overlay, 5, 0.02, what="the overlay to take the keyboard back")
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

        # The status reports the capture, and the window gaining the focus again (which reads the
        # clipboard, now without text) leaves it so.
        captured = "Screenshot captured (120 × 90). Choose an image action."
        footer = lambda: self.app.session.execute("return document.querySelector('.footerStatus').textContent")
        wd.wait_for(lambda: footer() == captured, 10, 0.1, what=f"the capture's status, now {footer()!r}")
        editor = TextApp("FixtureEditor", "", primary=False)
        self.addCleanup(editor.close)
        xdotool("windowactivate", str(main))
        wd.wait_for(lambda: xdotool("getactivewindow").strip() == str(main), 10, what="the main window's focus")
        time.sleep(1.5)  # the focus's clipboard reads have long been answered
        self.assertEqual(footer(), captured)

    def test_a_mouse_drag_on_the_overlay_grabs_that_rectangle(self):
        fixture = colour_window(self.x, FIXTURE, COLOUR)
        self.addCleanup(lambda: (_x.XDestroyWindow(self.x.d, fixture), _x.XSync(self.x.d, 0)))
        self.assertIsNone(self.app.invoke("write_clipboard", {"text": "no picture yet"}))
        self.open_overlay()
        # From the bottom-right to the top-left: the same rectangle as the other way round.
        subprocess.run(["xdotool", "mousemove", "330", "250", "mousedown", "1", "mousemove", "280", "200",
                        "mousemove", "230", "170", "mouseup", "1"], check=True, timeout=10)
        self.wait_viewable(self.overlay, False)

        def clipboard_png():
            out = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                                 capture_output=True, timeout=10)
            return out.stdout if out.returncode == 0 and out.stdout.startswith(b"\x89PNG") else None
        width, height, channels, rows = read_png(wd.wait_for(clipboard_png, 10, what="the grabbed PNG"))
        self.assertEqual((width, height), (100, 80))
        want = bytes(COLOUR) + (b"\xff" if channels == 4 else b"")
        self.assertTrue(all(row == want * width for row in rows), "pixels other than the fixture's")

    def test_a_drag_over_the_toolbar_selects_none_of_its_text(self):
        self.open_overlay()
        self.switch("capture_overlay")
        left, top, right, bottom = self.app.session.execute(
            "const r = document.querySelector('.capture-toolbar').getBoundingClientRect();"
            "return [r.left, r.top, r.right, r.bottom].map(Math.round);")
        # From left of the toolbar, above it, to the middle of its hint: the way a region is dragged.
        subprocess.run(["xdotool", "mousemove", str(left - 60), str(top - 10), "mousedown", "1",
                        "mousemove", str(left + 40), str(bottom - 8), "mousemove", str((left + right) // 2),
                        str(bottom - 8), "mouseup", "1"], check=True, timeout=10)
        self.wait_viewable(self.overlay, False)
        self.switch("main")
        self.open_overlay()
        self.switch("capture_overlay")
        self.assertEqual(self.app.session.execute("return String(getSelection())"), "")

    def test_a_selection_without_area_fails_and_brings_main_back(self):
        main = self.main_x_window()
        self.open_overlay()
        self.switch("capture_overlay")
        region = {"logicalX": 10, "logicalY": 10, "logicalW": 0.4, "logicalH": 300}
        self.assertRejects("capture_region_grab", region, "Selection is empty or outside the monitor.")
        self.assertFalse(self.x.viewable(self.overlay))
        self.wait_viewable(main, True)

    def test_window_grab_takes_the_frontmost_other_app_window_of_40_points(self):
        # Front to back after mapping: a window named like the program, a 30 x 30 tool window,
        # then the one to take; the main window (ours) was in front when the overlay opened.
        windows = [app_window(self.x, (300, 200), "fixture"), app_window(self.x, (30, 30), "fixture"),
                   app_window(self.x, (260, 180), "parvelin-helper")]
        for w in windows:
            self.addCleanup(lambda w=w: (_x.XDestroyWindow(self.x.d, w), _x.XSync(self.x.d, 0)))
            self.wait_viewable(w, True)
        self.switch("main")
        self.app.invoke("show_main_window")
        self.open_overlay()
        self.switch("capture_overlay")
        result = self.app.invoke("capture_window_grab")
        self.assertEqual((result["width"], result["height"]), (300, 200))
        self.assertEqual(read_png(base64.b64decode(result["pngBase64"]))[:2], (300, 200))

    def test_palette_opens_at_the_capture_only_when_main_is_not_up(self):
        main = self.main_x_window()
        self.app.invoke("plugin:window|hide", {"label": "main"})
        self.wait_viewable(main, False)
        self.assertIsNone(self.app.invoke("show_capture_overlay_from_palette_command"))
        self.wait_viewable(self.overlay, True)
        self.switch("capture_overlay")
        self.app.invoke("capture_fullscreen_grab")
        self.wait_viewable(self.palette, True)
        self.assertFalse(self.x.viewable(main))
        width, height = screen_size()
        # The monitor's centre kept inside it for a 340 x 390 window, and again for the height the
        # page then fits the window to.
        def placed():
            tall = geometry(self.x, self.palette)[3]
            return root_position(self.x, self.palette) == (
                min(width // 2, width - 340 - 8), min(height // 2, height - 48 - max(390, tall) - 8))
        wd.wait_for(placed, 5, what="the palette at the monitor's centre, inside the monitor")

        self.switch("image_palette")
        # The page fits the window to its content when the capture's preview has come and loaded
        # (the preview is read off the main thread): resizing before then would race with that fit.
        wd.wait_for(lambda: self.app.session.execute(_PREVIEW_LOADED), 10, what="the preview in the palette")
        wd.wait_for(lambda: stays(lambda: geometry(self.x, self.palette)), 10, what="the palette's own fit")
        for asked, got in [((340, 90), (340, 120)), ((600, 1000), (480, 720))]:
            self.assertIsNone(self.app.invoke("image_palette_resize", {"width": asked[0], "height": asked[1]}))
            wd.wait_for(lambda: geometry(self.x, self.palette)[2:4] == got, 5,
                        what=f"the palette at {got}")
        self.assertRejects("image_palette_resize", {"width": 340, "height": 200.5},
                           prefix="invalid args `height` for command `image_palette_resize`")
        # Grown to 720, it moved up to stay inside the monitor.
        wd.wait_for(lambda: root_position(self.x, self.palette)[1] <= max(0, height - 48 - 720 - 8), 5,
                    what="the grown palette inside the monitor")
        subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=10)
        self.wait_viewable(self.palette, False)

        # With the main window up, a palette-started capture leaves the palette hidden.
        self.switch("main")
        self.app.invoke("show_main_window")
        self.wait_viewable(main, True)
        self.assertIsNone(self.app.invoke("show_capture_overlay_from_palette_command"))
        self.wait_viewable(self.overlay, True)
        self.switch("capture_overlay")
        self.app.invoke("capture_fullscreen_grab")
        self.wait_viewable(main, True)
        time.sleep(0.5)
        self.assertFalse(self.x.viewable(self.palette))

    def test_every_frame_shows_the_screen_under_one_selection(self):
        check_selection_frames(self, self.x, self.overlay, self.main_x_window(), self.open_overlay)

    def test_floating_windows_ask_for_no_shadow(self):
        self.assertEqual(self.x._prop(self.overlay, "_COMPTON_SHADOW", "CARDINAL"), [0])
        self.assertEqual(self.x._prop(self.palette, "_COMPTON_SHADOW", "CARDINAL"), [0])
        self.assertIsNone(self.x._prop(self.main_x_window(), "_COMPTON_SHADOW", "CARDINAL"))


def root_pixel(x: x11.X, px: int, py: int) -> tuple[int, int, int]:
    img = _x.XGetImage(x.d, x.root, px, py, 1, 1, 0xFFFFFFFF, x11.ZPIXMAP)
    try:
        (value,) = memoryview(C.string_at(img.contents.data, 4)).cast("I")
        return (value >> 16) & 255, (value >> 8) & 255, value & 255
    finally:
        _x.XDestroyImage(img)


class FrozenScreenTest(AppTestCase):
    """On an X server without a compositor (and without a window manager) the overlay shows the
    screen as it was, dimmed, instead of a black surface, and a drag draws one selection on it."""

    @classmethod
    def setUpClass(cls):
        if not os.environ.get("TEST_DESKTOP_DIR"):
            raise unittest.SkipTest("run inside scripts/test-desktop.sh")
        read, write = os.pipe()
        cls.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                                       "-nolisten", "tcp"], pass_fds=(write,),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            cls.display = ":" + f.readline().strip()
        cls.bare = x11.X(cls.display)
        cls.white = colour_window(cls.bare, (100, 100, 200, 150), (255, 255, 255))
        cls.app = wd.App.launch(env=dict(os.environ, DISPLAY=cls.display))
        cls.x = cls.bare
        cls.handles = cls.app.handles_by_url()

    @classmethod
    def tearDownClass(cls):
        app = getattr(cls, "app", None)
        if app is not None:
            app.close()
        cls.bare.close()
        cls.server.terminate()
        cls.server.wait(timeout=10)

    def test_overlay_shows_the_dimmed_screen_and_escape_cancels(self):
        overlay = wd.wait_for(lambda: self.x.find(self.app.pid, WINDOWS["capture_overlay"][0]), 10,
                              what="the capture overlay's X window")
        self.switch("main")
        self.assertIsNone(self.app.invoke("show_capture_overlay_command"))
        self.wait_viewable(overlay, True)
        # White under the 0x52 dim of #1F1B38 is about (183, 180, 190); a black surface is (10, 9, 18).
        # A loaded machine may take a while to paint the page over the frozen screen.
        wd.wait_for(lambda: all(150 < c < 220 for c in root_pixel(self.x, 150, 150)), 20,
                    what="the white window, dimmed, under the overlay")
        wd.wait_for(lambda: x_focus(self.display) == overlay, 10,
                    what="the overlay to hold the keyboard")
        subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=10,
                       env=dict(os.environ, DISPLAY=self.display))
        self.wait_viewable(overlay, False)

    def test_every_frame_shows_the_screen_under_one_selection(self):
        overlay = wd.wait_for(lambda: self.x.find(self.app.pid, WINDOWS["capture_overlay"][0]), 10,
                              what="the capture overlay's X window")

        def open_overlay():
            self.switch("main")
            self.assertIsNone(self.app.invoke("show_capture_overlay_command"))
            self.wait_viewable(overlay, True)
        main = wd.wait_for(lambda: self.x.find(self.app.pid, WINDOWS["main"][0]), 10, what="the main window")
        check_selection_frames(self, self.x, overlay, main, open_overlay,
                               env=dict(os.environ, DISPLAY=self.display))


if __name__ == "__main__":
    import unittest
    unittest.main()
