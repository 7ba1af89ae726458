"""Inline icon latency in the real program (run inside the test desktop):

    scripts/test-desktop.sh /usr/bin/python3 bench/inline_icon.py

A drag selection in the fixture application (build/text_app) ends with a button release sent
through XTest; from that release the bench polls, from outside, until the "Parvelin Inline"
window is viewable and shows more than one colour (its page painted). Goal: median < 100 ms.
Between selections the icon is hidden and the watcher's 500 ms spacing is waited out.
Baseline in the same run, with the same drag and the same polling: the watcher switched off, a
plain X client maps a trivial override-redirect window right after the release (two colours).

  BENCH_SELECTIONS (20)
Not a test: it prints figures.
"""

import ctypes as C
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import webdriver as wd  # noqa: E402
import x11  # noqa: E402

SELECTIONS = int(os.environ.get("BENCH_SELECTIONS", "20"))
OVERLAY_TITLE = "Parvelin Inline"
TIMEOUT_S = 5.0
WATCHER = {"inlineModeEnabled": True, "inlineAutoShow": True, "minTextLength": 1, "ignoredApps": []}

_x = x11._x
_xtst = C.CDLL("libXtst.so.6")
_xtst.XTestFakeButtonEvent.argtypes = [x11.Display_p, C.c_uint, C.c_int, C.c_ulong]
_x.XFlush.argtypes = [x11.Display_p]


class XSetWindowAttributes(C.Structure):
    _fields_ = [("background_pixmap", C.c_ulong), ("background_pixel", C.c_ulong),
                ("border_pixmap", C.c_ulong), ("border_pixel", C.c_ulong), ("bit_gravity", C.c_int),
                ("win_gravity", C.c_int), ("backing_store", C.c_int), ("backing_planes", C.c_ulong),
                ("backing_pixel", C.c_ulong), ("save_under", C.c_int), ("event_mask", C.c_long),
                ("do_not_propagate_mask", C.c_long), ("override_redirect", C.c_int),
                ("colormap", C.c_ulong), ("cursor", C.c_ulong)]


CW_BACK_PIXEL = 1 << 1
CW_OVERRIDE_REDIRECT = 1 << 9
_x.XCreateWindow.argtypes = [x11.Display_p, x11.Window, C.c_int, C.c_int, C.c_uint, C.c_uint, C.c_uint,
                             C.c_int, C.c_uint, C.c_void_p, C.c_ulong, C.POINTER(XSetWindowAttributes)]
_x.XCreateWindow.restype = x11.Window
_x.XCreateGC.argtypes = [x11.Display_p, x11.Window, C.c_ulong, C.c_void_p]
_x.XCreateGC.restype = C.c_void_p
_x.XSetForeground.argtypes = [x11.Display_p, C.c_void_p, C.c_ulong]
_x.XFillRectangle.argtypes = [x11.Display_p, x11.Window, C.c_void_p, C.c_int, C.c_int, C.c_uint, C.c_uint]
_x.XFreeGC.argtypes = [x11.Display_p, C.c_void_p]
_x.XMapRaised.argtypes = [x11.Display_p, x11.Window]
_x.XUnmapWindow.argtypes = [x11.Display_p, x11.Window]
_x.XDestroyWindow.argtypes = [x11.Display_p, x11.Window]


def xdotool(*args: str) -> str:
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10,
                          check=True).stdout


class TrivialWindow:
    """A plain X client's override-redirect window, two colours, mapped on demand."""

    def __init__(self):
        self.x = x11.X()
        attrs = XSetWindowAttributes(override_redirect=1, background_pixel=0x3060C0)
        self.w = _x.XCreateWindow(self.x.d, self.x.root, 200, 200, 52, 52, 0, 0, 1, None,
                                  CW_BACK_PIXEL | CW_OVERRIDE_REDIRECT, C.byref(attrs))
        self.gc = _x.XCreateGC(self.x.d, self.w, 0, None)
        _x.XSetForeground(self.x.d, self.gc, 0xF0F0F0)
        _x.XSync(self.x.d, 0)

    def show(self):
        _x.XMapRaised(self.x.d, self.w)
        _x.XFillRectangle(self.x.d, self.w, self.gc, 10, 10, 32, 32)
        _x.XFlush(self.x.d)

    def hide(self):
        _x.XUnmapWindow(self.x.d, self.w)
        _x.XSync(self.x.d, 0)

    def close(self):
        _x.XFreeGC(self.x.d, self.gc)
        _x.XDestroyWindow(self.x.d, self.w)
        self.x.close()


class Fixture:
    """build/text_app holding a selected text, with its window at the front."""

    def __init__(self, binary: str):
        self.dir = tempfile.TemporaryDirectory()
        self.log = os.path.join(self.dir.name, "text_app.log")
        self.proc = subprocess.Popen([binary, "BenchEditor", "a few selected words for the bench", self.log],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        wd.wait_for(lambda: os.path.exists(self.log) and "ready\n" in open(self.log).read(), 10,
                    what="the fixture to have the focus")
        self.window = wd.wait_for(lambda: xdotool("search", "--pid", str(self.proc.pid)).split()[-1:], 10,
                                  what="the fixture's window")[0]
        out = xdotool("getwindowgeometry", "--shell", self.window)
        g = {k: int(v) for k, v in (line.split("=") for line in out.split())}
        self.y = g["Y"] + g["HEIGHT"] // 2
        self.left, self.right = g["X"] + 4, g["X"] + g["WIDTH"] - 10

    def close(self):
        wd.end_process(self.proc, group=False)
        self.dir.cleanup()


def select_and_time(x: x11.X, fixture: Fixture, target: int, on_release=None):
    """Drags across the fixture's text and releases; ms from the release until target is viewable
    and until it shows more than one colour."""
    for step in (["mousemove", str(fixture.left), str(fixture.y)], ["mousedown", "1"],
                 ["mousemove", str(fixture.right), str(fixture.y)]):
        xdotool(*step)
        time.sleep(0.1)
    start = time.monotonic()
    _xtst.XTestFakeButtonEvent(x.d, 1, 0, 0)
    _x.XFlush(x.d)
    if on_release:
        on_release()
    mapped = None
    while time.monotonic() - start < TIMEOUT_S:
        now = time.monotonic()
        if mapped is None and x.viewable(target):
            mapped = now
        if mapped is not None and x11.window_colours(x, target) > 1:
            return (mapped - start) * 1000, (time.monotonic() - start) * 1000
        time.sleep(0.001)
    raise RuntimeError(f"window {target} not on screen {TIMEOUT_S} s after the release")


def summary(values) -> str:
    return (f"median {statistics.median(values):.1f} ms, min {min(values):.1f} ms, "
            f"max {max(values):.1f} ms (n={len(values)})")


def main():
    app = wd.App.launch()
    s = app.session
    fixture = None
    try:
        s.switch_to(app.main_handle)
        stored = s.execute("return localStorage.getItem('parvelin:settings')")
        settings = dict(json.loads(stored) if stored else {}, inlineShortcutEnabled=True, inlineAutoShow=True,
                        minCopiedTextLength=1, ignoredApps=[])
        s.execute("localStorage.setItem('parvelin:settings', arguments[0])", json.dumps(settings))
        s.navigate(s.url())
        app.wait_bridge()
        app.invoke("update_watcher_config", WATCHER)
        x = x11.X()
        overlay = wd.wait_for(lambda: x.find(app.pid, OVERLAY_TITLE), 10, what="the inline overlay's X window")
        fixture = Fixture(os.path.join(os.path.dirname(wd.app_binary()), "text_app"))

        mapped, shown = [], []
        for _ in range(SELECTIONS):
            m, v = select_and_time(x, fixture, overlay)
            mapped.append(m)
            shown.append(v)
            app.invoke("inline_overlay_hide")
            wd.wait_for(lambda: not x.viewable(overlay), 5, 0.01, what="the icon hidden")
            time.sleep(0.6)  # the watcher reports at most every 500 ms

        app.invoke("update_watcher_config", dict(WATCHER, inlineAutoShow=False))
        trivial = TrivialWindow()
        base_mapped, base_shown = [], []
        try:
            for _ in range(SELECTIONS):
                m, v = select_and_time(x, fixture, trivial.w, trivial.show)
                base_mapped.append(m)
                base_shown.append(v)
                trivial.hide()
                time.sleep(0.1)
        finally:
            trivial.close()

        print(f"release -> inline icon painted on screen: {summary(shown)} (goal: median < 100 ms)")
        print(f"release -> inline overlay window viewable: {summary(mapped)}")
        print(f"baseline, release -> a plain X client's window, mapped on the release, painted: "
              f"{summary(base_shown)}; viewable: {summary(base_mapped)}")
        x.close()
    finally:
        if fixture:
            fixture.close()
        app.close()


if __name__ == "__main__":
    main()
