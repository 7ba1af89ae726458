"""The inline road in the real program: a drag selection in the fixture application shows the icon,
a click on it opens the palette with the selection (also put on the clipboard), an action runs at a
loopback fake provider, and paste-back puts the answer into the fixture and gives the clipboard back
the text it held before."""

import ctypes as C
import json
import subprocess
import unittest

import webdriver as wd
import x11
from support import WINDOWS, OpenAiFakeTestCase
from test_ai_action import ANSWER
from test_selection import TextApp, xdotool

SETTINGS = {"provider": "openai", "model": "gpt-4o-mini", "dailyTokenCap": 100000,
            "inlineShortcutEnabled": True, "inlineAutoShow": True, "minCopiedTextLength": 1,
            "ignoredApps": []}
PREVIOUS = "kept on the clipboard"


def clipboard() -> str:
    return subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, text=True,
                          timeout=10).stdout


class InlineRoadTest(OpenAiFakeTestCase):
    SETTINGS = SETTINGS

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.overlay = wd.wait_for(lambda: cls.x.find(cls.app.pid, WINDOWS["inline_overlay"][0]), 10,
                                  what="the inline overlay's X window")

    def query(self, script: str):
        return self.app.session.execute(script)

    def click_on_screen(self, css: str):
        """A real pointer click on the middle of the overlay element `css`."""
        attrs = x11.XWindowAttributes()
        self.assertTrue(x11._x.XGetWindowAttributes(self.x.d, self.overlay, C.byref(attrs)))
        x, y = self.app.session.execute(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", css)
        xdotool("mousemove", str(attrs.x + x), str(attrs.y + y))
        xdotool("click", "1")

    def test_drag_icon_palette_action_and_paste_back(self):
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=PREVIOUS.encode(), check=True,
                       timeout=10)
        editor = TextApp("FixtureEditor", "selected words")
        self.addCleanup(editor.close)
        self.addCleanup(self.app.invoke, "inline_overlay_hide")

        editor.drag_across()
        self.wait_viewable(self.overlay, True, timeout=10)
        self.switch("inline_overlay")
        wd.wait_for(lambda: self.query("return !!document.querySelector('.inlineIconMode')"), 5,
                    what="the icon in the overlay")

        self.click_on_screen(".inlineIconMode")
        wd.wait_for(lambda: self.query("return document.querySelector('.inlineText')?.value")
                    == "selected words", 10, 0.1, what="the palette with the selection")
        wd.wait_for(lambda: clipboard() == "selected words", 5, 0.1,
                    what="the selection on the clipboard")

        before = len(self.fake.requests("/v1/responses"))
        self.app.session.element_click(self.app.session.find_element(
            '.inlineChip[data-action="summarize"] .inlineChipBody'))
        wd.wait_for(lambda: self.query("return document.querySelector('.inlineResultText')?.value")
                    == ANSWER, 20, 0.1, what="the fake's answer in the palette")
        sent = self.fake.requests("/v1/responses")[before:]
        self.assertEqual(len(sent), 1)
        self.assertEqual(sent[0]["headers"]["authorization"], "Bearer sk-e2e-test")
        self.assertIn("selected words", json.dumps(json.loads(sent[0]["body"])))

        # The core hides the palette while handling this click, so it is clicked as the user does.
        self.click_on_screen(".inlineResultButtons .primary")
        wd.wait_for(lambda: f"text {ANSWER}\n" in editor.log(), 10, 0.1,
                    what="the answer pasted into the fixture")
        self.wait_viewable(self.overlay, False)
        self.assertIn("key v ctrl=1", editor.log())
        wd.wait_for(lambda: clipboard() == "selected words", 5, 0.1,
                    what="the clipboard as before the paste")


if __name__ == "__main__":
    unittest.main()
