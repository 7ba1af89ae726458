"""The inline shortcut pressed as a person presses it, in an application that offers no PRIMARY
selection (the editor fixture in its no-PRIMARY mode): the Ctrl+C reaches the application once the
shortcut's keys are let go, the palette shows the selected text, and that text is on the clipboard
while the palette is open."""

import ctypes as C
import subprocess
import time
import unittest

import webdriver as wd
import x11
from support import WINDOWS, AppTestCase
from test_inline_overlay import EVENTS, GOT, LISTEN
from test_selection import TextApp

_xtst = C.CDLL("libXtst.so.6")
_xtst.XTestFakeKeyEvent.argtypes = [x11.Display_p, C.c_uint, C.c_int, C.c_ulong]
x11._x.XKeysymToKeycode.argtypes = [x11.Display_p, C.c_ulong]
x11._x.XKeysymToKeycode.restype = C.c_ubyte
x11._x.XFlush.argtypes = [x11.Display_p]

ALT, SHIFT, V = 0xFFE9, 0xFFE1, 0x76
SELECTED = "words the user selected"
OLD = "old clipboard text"

# (key, down) steps and the pause after each, in seconds.
KEYS_12MS_APART = [((ALT, True), 0.012), ((SHIFT, True), 0.012), ((V, True), 0.012),
                   ((V, False), 0.012), ((SHIFT, False), 0.012), ((ALT, False), 0)]
V_HELD_150MS = [((ALT, True), 0.03), ((SHIFT, True), 0.03), ((V, True), 0.15),
                ((V, False), 0.03), ((SHIFT, False), 0.03), ((ALT, False), 0)]
V_HELD_TOO_LONG = [((ALT, True), 0.03), ((SHIFT, True), 0.03), ((V, True), 1.6),
                   ((V, False), 0.03), ((SHIFT, False), 0.03), ((ALT, False), 0)]


def clipboard() -> str:
    return subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, text=True,
                          timeout=10).stdout


class InlineShortcutTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.overlay = wd.wait_for(lambda: cls.x.find(cls.app.pid, WINDOWS["inline_overlay"][0]), 10,
                                  what="the inline overlay's X window")

    def press(self, steps):
        """Real key events through XTest, at the given pace."""
        for (keysym, down), pause in steps:
            _xtst.XTestFakeKeyEvent(self.x.d, x11._x.XKeysymToKeycode(self.x.d, keysym), int(down), 0)
            x11._x.XFlush(self.x.d)
            time.sleep(pause)

    def palette_text(self):
        return self.app.session.execute("return document.querySelector('.inlineText')?.value ?? null")

    def run_shortcut(self, steps):
        """Presses the shortcut over the fixture; answers the fixture and the palette's config."""
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=OLD.encode(), check=True,
                       timeout=10)
        editor = TextApp("FixtureEditor", SELECTED, primary=False)
        self.addCleanup(editor.close)
        self.switch("inline_overlay")
        self.assertIs(self.app.session.execute_async(LISTEN, EVENTS), True)
        self.addCleanup(self.app.invoke, "inline_overlay_hide")
        self.press(steps)
        configs = wd.wait_for(lambda: self.app.session.execute(GOT, "inline-overlay-config"), 10, 0.05,
                              what="the palette's configuration")
        self.assertEqual(len(configs), 1)
        self.wait_viewable(self.overlay, True)
        return editor, configs[0]

    def assert_selection_copied(self, steps):
        editor, config = self.run_shortcut(steps)
        self.assertEqual((config["selection"], config["diagnostics"]),
                         (SELECTED, {"capturedViaCtrlC": True, "usedCurrentClipboard": False}),
                         editor.log())
        self.assertIn("key c ctrl=1 shift=0\n", editor.log())
        wd.wait_for(lambda: self.palette_text() == SELECTED, 5, 0.05,
                    what="the selection in the palette")
        # The palette puts the selection on the clipboard as it opens, read by another client.
        wd.wait_for(lambda: clipboard() == SELECTED, 5, 0.1,
                    what="the selection on the clipboard")

    def test_keys_12_ms_apart_copy_the_selection(self):
        self.assert_selection_copied(KEYS_12MS_APART)

    def test_v_held_150_ms_copies_the_selection(self):
        self.assert_selection_copied(V_HELD_150MS)

    def test_a_key_held_on_sends_no_copy_and_the_palette_shows_the_clipboard(self):
        editor, config = self.run_shortcut(V_HELD_TOO_LONG)
        self.assertEqual((config["selection"], config["diagnostics"]),
                         (OLD, {"capturedViaCtrlC": False, "usedCurrentClipboard": True}))
        self.assertNotIn("key c", editor.log())
        wd.wait_for(lambda: self.palette_text() == OLD, 5, 0.05,
                    what="the clipboard text in the palette")


if __name__ == "__main__":
    unittest.main()
