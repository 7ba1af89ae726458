"""Just enough Xlib (through ctypes) to look at the program's windows from outside:
find them by _NET_WM_PID, read titles and map state, ask the window manager to close or activate one.

X errors (a window destroyed while we look at it) are ignored instead of ending the process.
"""

from __future__ import annotations

import ctypes as C
import os

_x = C.CDLL("libX11.so.6")

Display_p = C.c_void_p
Window = Atom = C.c_ulong


class XClientMessageEvent(C.Structure):
    _fields_ = [("type", C.c_int), ("serial", C.c_ulong), ("send_event", C.c_int),
                ("display", Display_p), ("window", Window), ("message_type", Atom),
                ("format", C.c_int), ("data", C.c_long * 5)]


class XEvent(C.Union):
    _fields_ = [("type", C.c_int), ("xclient", XClientMessageEvent), ("pad", C.c_long * 24)]


class XWindowAttributes(C.Structure):
    _fields_ = [("x", C.c_int), ("y", C.c_int), ("width", C.c_int), ("height", C.c_int),
                ("border_width", C.c_int), ("depth", C.c_int), ("visual", C.c_void_p),
                ("root", Window), ("class_", C.c_int), ("bit_gravity", C.c_int),
                ("win_gravity", C.c_int), ("backing_store", C.c_int),
                ("backing_planes", C.c_ulong), ("backing_pixel", C.c_ulong),
                ("save_under", C.c_int), ("colormap", C.c_ulong), ("map_installed", C.c_int),
                ("map_state", C.c_int), ("all_event_masks", C.c_long),
                ("your_event_mask", C.c_long), ("do_not_propagate_mask", C.c_long),
                ("override_redirect", C.c_int), ("screen", C.c_void_p)]


_ERROR_HANDLER = C.CFUNCTYPE(C.c_int, Display_p, C.c_void_p)
_ignore_errors = _ERROR_HANDLER(lambda d, e: 0)  # kept referenced for the process lifetime

_x.XOpenDisplay.restype = Display_p
_x.XOpenDisplay.argtypes = [C.c_char_p]
_x.XCloseDisplay.argtypes = [Display_p]
_x.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_x.XSetErrorHandler.restype = C.c_void_p
_x.XDefaultRootWindow.argtypes = [Display_p]
_x.XDefaultRootWindow.restype = Window
_x.XInternAtom.argtypes = [Display_p, C.c_char_p, C.c_int]
_x.XInternAtom.restype = Atom
_x.XGetWindowProperty.argtypes = [Display_p, Window, Atom, C.c_long, C.c_long, C.c_int, Atom,
                                  C.POINTER(Atom), C.POINTER(C.c_int), C.POINTER(C.c_ulong),
                                  C.POINTER(C.c_ulong), C.POINTER(C.c_void_p)]
_x.XFree.argtypes = [C.c_void_p]
_x.XQueryTree.argtypes = [Display_p, Window, C.POINTER(Window), C.POINTER(Window),
                          C.POINTER(C.POINTER(Window)), C.POINTER(C.c_uint)]
_x.XGetWindowAttributes.argtypes = [Display_p, Window, C.POINTER(XWindowAttributes)]
_x.XSendEvent.argtypes = [Display_p, Window, C.c_int, C.c_long, C.POINTER(XEvent)]
_x.XSync.argtypes = [Display_p, C.c_int]
_x.XKeysymToKeycode.argtypes = [Display_p, C.c_ulong]
_x.XKeysymToKeycode.restype = C.c_ubyte
_x.XGrabKey.argtypes = [Display_p, C.c_int, C.c_uint, Window, C.c_int, C.c_int, C.c_int]
_x.XUngrabKey.argtypes = [Display_p, C.c_int, C.c_uint, Window]
_x.XCreateSimpleWindow.argtypes = [Display_p, Window, C.c_int, C.c_int, C.c_uint, C.c_uint,
                                   C.c_uint, C.c_ulong, C.c_ulong]
_x.XCreateSimpleWindow.restype = Window
_x.XDestroyWindow.argtypes = [Display_p, Window]
_x.XSetSelectionOwner.argtypes = [Display_p, Atom, Window, C.c_ulong]
_x.XGetSelectionOwner.argtypes = [Display_p, Atom]
_x.XGetSelectionOwner.restype = Window

IS_VIEWABLE = 2
MOD1_MASK = 1 << 3  # Alt on the usual keyboard maps
GRAB_MODE_ASYNC = 1
SUBSTRUCTURE_REDIRECT_MASK = 1 << 20
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
CLIENT_MESSAGE = 33


class X:
    def __init__(self, display: str | None = None):
        _x.XSetErrorHandler(_ignore_errors)
        self.d = _x.XOpenDisplay((display or os.environ["DISPLAY"]).encode())
        if not self.d:
            raise RuntimeError("cannot open the X display")
        self.root = _x.XDefaultRootWindow(self.d)

    def close(self):
        if self.d:
            _x.XCloseDisplay(self.d)
            self.d = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def atom(self, name: str) -> int:
        return _x.XInternAtom(self.d, name.encode(), 0)

    def _prop(self, w: int, name: str, type_name: str | None = None):
        actual, fmt, n, after = Atom(), C.c_int(), C.c_ulong(), C.c_ulong()
        data = C.c_void_p()
        req = self.atom(type_name) if type_name else 0  # 0 = AnyPropertyType
        if _x.XGetWindowProperty(self.d, w, self.atom(name), 0, 1 << 16, 0, req, C.byref(actual),
                                 C.byref(fmt), C.byref(n), C.byref(after), C.byref(data)) != 0:
            return None
        try:
            if not data.value or not actual.value:
                return None
            if fmt.value == 8:
                return C.string_at(data.value, n.value)
            if fmt.value == 32:  # returned as C longs
                return list((C.c_ulong * n.value).from_address(data.value))
            return None
        finally:
            if data.value:
                _x.XFree(data)

    def pid(self, w: int) -> int | None:
        v = self._prop(w, "_NET_WM_PID", "CARDINAL")
        return v[0] if v else None

    def title(self, w: int) -> str | None:
        v = self._prop(w, "_NET_WM_NAME", "UTF8_STRING") or self._prop(w, "WM_NAME")
        return v.decode("utf-8", "replace") if v is not None else None

    def viewable(self, w: int) -> bool:
        attrs = XWindowAttributes()
        if not _x.XGetWindowAttributes(self.d, w, C.byref(attrs)):
            return False
        return attrs.map_state == IS_VIEWABLE

    def children(self, w: int) -> list[int]:
        root, parent = Window(), Window()
        kids, n = C.POINTER(Window)(), C.c_uint()
        if not _x.XQueryTree(self.d, w, C.byref(root), C.byref(parent), C.byref(kids), C.byref(n)):
            return []
        try:
            return [kids[i] for i in range(n.value)]
        finally:
            if kids:
                _x.XFree(kids)

    def client_list(self) -> list[int]:
        return self._prop(self.root, "_NET_CLIENT_LIST", "WINDOW") or []

    def active_window(self) -> int | None:
        v = self._prop(self.root, "_NET_ACTIVE_WINDOW", "WINDOW")
        return v[0] if v else None

    def windows_of(self, pid: int) -> list[int]:
        """Top-level client windows of pid: mapped (inside the WM's frames) or not (on root)."""
        found = []
        for w in self.client_list() + self.children(self.root):
            if w not in found and self.pid(w) == pid:
                found.append(w)
        for frame in self.children(self.root):  # reparented clients the WM does not list
            for w in self.children(frame):
                if w not in found and self.pid(w) == pid:
                    found.append(w)
        return found

    def find(self, pid: int, title: str) -> int | None:
        for w in self.windows_of(pid):
            if self.title(w) == title:
                return w
        return None

    def _client_message(self, target: int, window: int, message_type: str, data: list[int], mask: int):
        ev = XEvent()
        ev.xclient.type = CLIENT_MESSAGE
        ev.xclient.send_event = 1
        ev.xclient.display = self.d
        ev.xclient.window = window
        ev.xclient.message_type = self.atom(message_type)
        ev.xclient.format = 32
        for i, v in enumerate(data):
            ev.xclient.data[i] = v
        _x.XSendEvent(self.d, target, 0, mask, C.byref(ev))
        _x.XSync(self.d, 0)

    def request_close(self, w: int):
        """Asks the window manager to close w, as the title bar's close button does
        (_NET_CLOSE_WINDOW; the WM then sends WM_DELETE_WINDOW to the client)."""
        self._client_message(self.root, w, "_NET_CLOSE_WINDOW", [0, 2],
                             SUBSTRUCTURE_REDIRECT_MASK | SUBSTRUCTURE_NOTIFY_MASK)

    def wm_state(self, w: int) -> int | None:
        """WM_STATE's state: 0 withdrawn, 1 normal, 3 iconic (None: no such property)."""
        v = self._prop(w, "WM_STATE", "WM_STATE")
        return v[0] if v else None

    def activate(self, w: int):
        """Asks the window manager to bring w up, as a taskbar click does (_NET_ACTIVE_WINDOW
        from a pager: source indication 2)."""
        self._client_message(self.root, w, "_NET_ACTIVE_WINDOW", [2, 0, 0],
                             SUBSTRUCTURE_REDIRECT_MASK | SUBSTRUCTURE_NOTIFY_MASK)

    def grab_key(self, keysym: int, modifiers: int) -> int:
        """Takes the key with exactly these modifiers on the root window, as a program that
        owns a global shortcut does; gives the keycode."""
        code = _x.XKeysymToKeycode(self.d, keysym)
        _x.XGrabKey(self.d, code, modifiers, self.root, 0, GRAB_MODE_ASYNC, GRAB_MODE_ASYNC)
        _x.XSync(self.d, 0)
        return code

    def ungrab_key(self, code: int, modifiers: int):
        _x.XUngrabKey(self.d, code, modifiers, self.root)
        _x.XSync(self.d, 0)

    def own_selection(self, name: str) -> int:
        """Takes the selection `name` with a fresh unmapped window, as a tray takes
        _NET_SYSTEM_TRAY_S<screen>; gives the window (destroying it gives the selection up)."""
        w = _x.XCreateSimpleWindow(self.d, self.root, 0, 0, 1, 1, 0, 0, 0)
        _x.XSetSelectionOwner(self.d, self.atom(name), w, 0)  # 0 = CurrentTime
        _x.XSync(self.d, 0)
        if _x.XGetSelectionOwner(self.d, self.atom(name)) != w:
            raise RuntimeError(f"could not take the selection {name}")
        return w

    def destroy(self, w: int):
        _x.XDestroyWindow(self.d, w)
        _x.XSync(self.d, 0)

    def send_delete_window(self, w: int):
        """Sends WM_DELETE_WINDOW straight to the client (no window manager involved)."""
        self._client_message(w, w, "WM_PROTOCOLS", [self.atom("WM_DELETE_WINDOW"), 0], 0)


class XImage(C.Structure):
    _fields_ = [("width", C.c_int), ("height", C.c_int), ("xoffset", C.c_int), ("format", C.c_int),
                ("data", C.c_void_p), ("byte_order", C.c_int), ("bitmap_unit", C.c_int),
                ("bitmap_bit_order", C.c_int), ("bitmap_pad", C.c_int), ("depth", C.c_int),
                ("bytes_per_line", C.c_int), ("bits_per_pixel", C.c_int)]


_x.XGetImage.argtypes = [Display_p, Window, C.c_int, C.c_int, C.c_uint, C.c_uint, C.c_ulong, C.c_int]
_x.XGetImage.restype = C.POINTER(XImage)
_x.XDestroyImage.argtypes = [C.POINTER(XImage)]
ZPIXMAP = 2


def _size(x: X, w: int):
    attrs = XWindowAttributes()
    if not _x.XGetWindowAttributes(x.d, w, C.byref(attrs)):
        return None
    return attrs.width, attrs.height


def window_colours(x: X, w: int, step: int = 4) -> int:
    """How many distinct colours a grid of every step-th pixel of w shows (0 if unreadable).
    One colour = blank (nothing painted yet)."""
    size = _size(x, w)
    if not size or not x.viewable(w):
        return 0
    img = _x.XGetImage(x.d, w, 0, 0, size[0], size[1], ~0 & 0xFFFFFFFFFFFFFFFF, ZPIXMAP)
    if not img:
        return 0
    try:
        im = img.contents
        if im.bits_per_pixel != 32:
            raise RuntimeError(f"{im.bits_per_pixel} bits per pixel not handled")
        raw = C.string_at(im.data, im.bytes_per_line * im.height)
        seen = set()
        for row in range(0, im.height, step):
            line = memoryview(raw)[row * im.bytes_per_line: row * im.bytes_per_line + im.width * 4].cast("I")
            seen.update(line[::step])
        return len(seen)
    finally:
        _x.XDestroyImage(img)


class Pixels:
    """A copy of a window's pixels as the X server holds them; at(x, y) is (r, g, b)."""

    def __init__(self, x: X, w: int):
        size = _size(x, w)
        img = _x.XGetImage(x.d, w, 0, 0, size[0], size[1], ~0 & 0xFFFFFFFFFFFFFFFF, ZPIXMAP) if size else None
        if not img:
            raise RuntimeError(f"cannot read the pixels of window {w:#x}")
        try:
            im = img.contents
            if im.bits_per_pixel != 32:
                raise RuntimeError(f"{im.bits_per_pixel} bits per pixel not handled")
            self.width, self.height, self._stride = im.width, im.height, im.bytes_per_line
            self._raw = C.string_at(im.data, im.bytes_per_line * im.height)
        finally:
            _x.XDestroyImage(img)

    def at(self, px: int, py: int) -> tuple[int, int, int]:
        (value,) = memoryview(self._raw[py * self._stride + px * 4: py * self._stride + px * 4 + 4]).cast("I")
        return (value >> 16) & 255, (value >> 8) & 255, value & 255
