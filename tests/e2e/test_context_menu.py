"""Right clicks in the program's windows: no menu over the pages (no Back, Forward or Reload that
would throw a page's state away), and in a text field a menu of its editing items only."""

import ctypes as C
import subprocess
import time
import unittest

import webdriver as wd
import x11
from support import WINDOWS, AppTestCase, store_settings

_x = x11._x
_x.XTranslateCoordinates.argtypes = [x11.Display_p, x11.Window, x11.Window, C.c_int, C.c_int,
                                     C.POINTER(C.c_int), C.POINTER(C.c_int), C.POINTER(x11.Window)]

TEXT = "hello world"
COPIED = "copied before"
# A page loaded again loses this.
MARK = "window.__e2eMark = 'kept'"
MARKED = "return window.__e2eMark === 'kept'"


def xdotool(*args: str):
    subprocess.run(["xdotool", *args], check=True, timeout=10)


def clipboard() -> str:
    return subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, text=True,
                          timeout=10).stdout


def label_rows(x: x11.X, w: int) -> int:
    """How many rows of text a menu window shows: bands of pixel rows that differ from its
    background, away from its border; one-pixel separator lines do not count."""
    attrs = x11.XWindowAttributes()
    if not _x.XGetWindowAttributes(x.d, w, C.byref(attrs)):
        return 0
    img = _x.XGetImage(x.d, w, 0, 0, attrs.width, attrs.height, 0xFFFFFFFF, x11.ZPIXMAP)
    if not img:
        return 0
    try:
        im = img.contents
        raw = C.string_at(im.data, im.bytes_per_line * im.height)
        rows = [memoryview(raw)[r * im.bytes_per_line: r * im.bytes_per_line + im.width * 4].cast("I")
                for r in range(im.height)]
    finally:
        _x.XDestroyImage(img)
    counts: dict[int, int] = {}
    for row in rows:
        for p in row:
            counts[p] = counts.get(p, 0) + 1
    background = max(counts, key=counts.get)

    def differs(p: int) -> bool:
        return max(abs(((p >> s) & 0xFF) - ((background >> s) & 0xFF)) for s in (0, 8, 16)) > 48

    inked = [any(differs(p) for p in row[6:-6]) for row in rows[3:-3]]
    bands, run = 0, 0
    for ink in inked + [False]:
        if ink:
            run += 1
            continue
        bands += run >= 4
        run = 0
    return bands


class ContextMenuTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        # Text on the clipboard: an image there (left by an earlier scenario) folds the text field away.
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=COPIED.encode(), check=True,
                       timeout=10)
        super().setUpClass()
        session = cls.app.session
        session.switch_to(cls.app.main_handle)
        store_settings(session)  # no first-run tour over the window
        session.navigate(session.url())
        cls.app.wait_bridge()

    def tearDown(self):
        # A menu left open by a failed step would take the next steps' clicks.
        if self.popups():
            xdotool("key", "Escape")

    def popups(self) -> list[int]:
        """Mapped override-redirect windows of the program other than its own five."""
        own = {self.x.find(self.app.pid, title) for title, _ in WINDOWS.values()}
        found = []
        for w in self.x.children(self.x.root):
            attrs = x11.XWindowAttributes()
            if (w not in own and self.x.pid(w) == self.app.pid
                    and _x.XGetWindowAttributes(self.x.d, w, C.byref(attrs))
                    and attrs.map_state == x11.IS_VIEWABLE and attrs.override_redirect):
                found.append((attrs.width * attrs.height, w))
        return [w for _, w in sorted(found, reverse=True)]

    def window_of(self, label: str) -> int:
        w = wd.wait_for(lambda: self.x.find(self.app.pid, WINDOWS[label][0]), 10,
                        what=f"the {label} X window")
        self.wait_viewable(w, True)
        return w

    def right_click(self, w: int, at: tuple[int, int]):
        rx, ry, child = C.c_int(), C.c_int(), x11.Window()
        _x.XTranslateCoordinates(self.x.d, w, self.x.root, at[0], at[1], C.byref(rx), C.byref(ry),
                                 C.byref(child))
        xdotool("mousemove", str(rx.value), str(ry.value))
        xdotool("click", "3")

    def assert_no_menu(self, w: int, at: tuple[int, int]):
        self.right_click(w, at)
        time.sleep(0.8)
        self.assertEqual(self.popups(), [])

    def text_field(self) -> dict:
        self.switch("main")
        self.window_of("main")
        field = wd.wait_for(lambda: self.app.session.find_elements("textarea.inputText"), 10,
                            what="the text field")[0]
        self.app.session.execute("const f = document.querySelector('.inputText'); f.focus(); f.select();")
        self.app.session.element_send_keys(field, TEXT)
        wd.wait_for(lambda: self.app.session.execute("return document.querySelector('.inputText').value")
                    == TEXT, 5, what="the typed text")
        return field

    def field_point(self) -> tuple[int, int]:
        left, top = self.app.session.execute(
            "const r = document.querySelector('.inputText').getBoundingClientRect();"
            "return [Math.round(r.left), Math.round(r.top)];")
        return left + 30, top + 14

    def menu_in_field(self) -> int:
        self.right_click(self.window_of("main"), self.field_point())
        return wd.wait_for(lambda: self.popups()[:1], 5, 0.05, what="the text field's menu")[0]

    def test_no_menu_over_any_page_and_the_pages_keep_their_state(self):
        self.text_field()
        main = self.window_of("main")
        self.app.session.execute(MARK)
        self.assert_no_menu(main, (12, 12))
        self.assertTrue(self.app.session.execute(MARKED))
        self.assertEqual(self.app.session.execute("return document.querySelector('.inputText').value"), TEXT)

        self.assertIsNone(self.app.invoke("inline_overlay_show_icon",
                                          {"x": 500, "y": 400, "icon": "wand", "hint": False}))
        self.assert_no_menu(self.window_of("inline_overlay"), (26, 26))
        self.assertIsNone(self.app.invoke("inline_overlay_hide"))

        self.assertIsNone(self.app.invoke("open_voice_pill"))
        self.assert_no_menu(self.window_of("voice"), (6, 6))
        self.app.invoke("plugin:window|hide", {"label": "voice"})

        # The capture overlay: no menu, and the first Escape still cancels the capture.
        self.assertIsNone(self.app.invoke("show_capture_overlay_command"))
        overlay = self.window_of("capture_overlay")
        self.switch("capture_overlay")
        self.app.session.execute(MARK)
        self.assert_no_menu(overlay, (300, 300))
        self.assertTrue(self.app.session.execute(MARKED))
        xdotool("key", "Escape")
        self.wait_viewable(overlay, False)

        # The image palette, after a capture started from it while the main window is away.
        self.switch("main")
        self.app.invoke("plugin:window|hide", {"label": "main"})
        self.wait_viewable(main, False)
        self.assertIsNone(self.app.invoke("show_capture_overlay_from_palette_command"))
        self.window_of("capture_overlay")
        self.switch("capture_overlay")
        self.app.invoke("capture_fullscreen_grab")
        palette = self.window_of("image_palette")
        self.assert_no_menu(palette, (8, 8))
        xdotool("key", "Escape")
        self.wait_viewable(palette, False)
        self.switch("main")
        self.app.invoke("show_main_window")

    def field(self):
        return self.app.session.execute(
            "const f = document.querySelector('textarea.inputText');"
            "return f && [f.value, f.selectionStart, f.selectionEnd]")

    def test_a_text_field_offers_its_editing_items_only(self):
        # The main window loaded the clipboard's text into its text field; the user types over it.
        self.switch("main")
        wd.wait_for(lambda: (self.field() or [None])[0] == COPIED, 10, what="the copy in the text field")
        self.text_field()
        self.app.session.execute(MARK)

        # All of the text selected: Cut, Copy, Paste, Delete, Select All; the fourth deletes it.
        self.app.session.execute("document.querySelector('.inputText').select()")
        menu = self.menu_in_field()
        self.assertEqual(label_rows(self.x, menu), 5)
        xdotool("key", "Down", "Down", "Down", "Down", "Return")
        wd.wait_for(lambda: self.field()[0] == "", 5, what="the text deleted from the field")
        self.assertEqual(self.popups(), [])
        # The menu closing is no return of the user to the window: the copy is not loaded again.
        time.sleep(0.5)
        self.assertEqual(self.field(), ["", 0, 0])

        # Nothing selected: the last item selects all of the text.
        self.app.session.element_send_keys(self.app.session.find_element(".inputText"), TEXT)
        self.app.session.execute("const f = document.querySelector('.inputText');"
                                 "f.setSelectionRange(f.value.length, f.value.length);")
        self.menu_in_field()
        xdotool("key", "End", "Return")
        wd.wait_for(lambda: self.field() == [TEXT, 0, len(TEXT)], 5,
                    what="all of the text selected")
        self.assertTrue(self.app.session.execute(MARKED))
        self.assertEqual(clipboard(), COPIED)

if __name__ == "__main__":
    unittest.main()
