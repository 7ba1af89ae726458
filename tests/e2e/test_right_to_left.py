"""Answers and transcripts in a right-to-left interface: an English answer in the Arabic inline
palette and voice pill reads left to right, its full stop at the end of the sentence."""

import json
import os
import unittest

import webdriver as wd
from support import WINDOWS, OpenAiFakeTestCase, persist_local_storage
from test_voice_note import RATE, TRANSCRIPT, feed, ramp

SETTINGS_KEY = "parvelin:settings"
ANSWER = "Fake summary: the text was read by the test server."
# The main page starts in German from storage; Arabic is then chosen in its language menu, which
# carries the choice to the other windows.
SETTINGS = {"provider": "openai", "model": "gpt-4o-mini", "language": "de"}

# The text's reading direction as laid out: the first and the last character's boxes. In a line
# read left to right the last one stands right of the first.
_LAID_OUT_LTR = """
const el = document.querySelector(arguments[0]);
const node = el.firstChild;
const box = (i) => { const r = document.createRange(); r.setStart(node, i); r.setEnd(node, i + 1);
                     return r.getBoundingClientRect(); };
return box(node.data.length - 1).left > box(0).left;
"""


class RightToLeftTest(OpenAiFakeTestCase):
    SETTINGS = SETTINGS

    @classmethod
    def setUpClass(cls):
        if not os.environ.get("TEST_DESKTOP_MIC_FIFO"):
            raise unittest.SkipTest("run inside scripts/test-desktop.sh (with its pipe microphone)")
        super().setUpClass()
        session = cls.app.session
        session.switch_to(cls.app.main_handle)
        session.execute("document.querySelector('.languageSelectorButton').click();")
        session.execute("[...document.querySelectorAll('.languageSelectorItem')]"
                        ".find(b => b.querySelector('.languageSelectorName').textContent === 'Arabic').click();")

    @classmethod
    def tearDownClass(cls):
        # The next module starts in English, without this module's voice note.
        if getattr(cls, "app", None) is not None:
            try:
                session = cls.app.session
                session.switch_to(cls.app.main_handle)
                cls.app.invoke("clear_history")
                stored = json.loads(session.execute(f"return localStorage.getItem('{SETTINGS_KEY}')"))
                persist_local_storage(session, SETTINGS_KEY, json.dumps(dict(stored, language="en")))
            except (OSError, wd.WebDriverError, TimeoutError):
                pass
        super().tearDownClass()

    def query(self, label: str, script: str, *args):
        self.switch(label)
        return self.app.session.execute(script, *args)

    def test_an_english_answer_reads_left_to_right_in_the_arabic_palette(self):
        self.addCleanup(self.app.invoke, "inline_overlay_hide")
        self.switch("main")
        self.assertIsNone(self.app.invoke("inline_overlay_show_icon", {"x": 40, "y": 40, "icon": "sparkles",
                                                                       "hint": False}))
        self.assertIsNone(self.app.invoke("inline_overlay_swap_to_palette", {"selection": "مرحبا بالعالم",
                                                                             "icon": "sparkles"}))
        self.switch("inline_overlay")
        wd.wait_for(lambda: self.app.session.execute("return document.documentElement.dir") == "rtl", 5,
                    what="the palette in Arabic")
        self.app.session.element_click(self.app.session.find_element(
            '.inlineChip[data-action="summarize"] .inlineChipBody'))
        wd.wait_for(lambda: self.query("inline_overlay", "return document.querySelector('.inlineResultText')?.value")
                    == ANSWER, 20, 0.1, what="the fake's answer in the palette")
        self.assertEqual(self.query("inline_overlay",
                                    "return getComputedStyle(document.querySelector('.inlineResultText')).direction"),
                         "ltr")

    def test_an_english_transcript_reads_left_to_right_in_the_arabic_pill(self):
        self.switch("main")
        self.assertIsNone(self.app.invoke("open_voice_pill"))
        w = wd.wait_for(lambda: self.x.find(self.app.pid, WINDOWS["voice"][0]), 10, what="the pill")
        self.wait_viewable(w, True)
        self.addCleanup(lambda: (self.switch("voice"), self.app.invoke("plugin:window|hide")))

        def click(css):
            wd.wait_for(lambda: self.query("voice", "const b = document.querySelector(arguments[0]);"
                                           " if (!b || b.disabled) return false; b.click(); return true;", css),
                        10, 0.1, what=f"{css} in the pill")
        click(".voiceRecordButton")
        feed(ramp(RATE // 2))
        click(".voiceRecording .voiceButton.primary")
        click(".voiceReview .voiceButton.primary")
        wd.wait_for(lambda: self.query("voice", "return document.querySelector('[data-testid=voice-text]')"
                                       "?.textContent") == TRANSCRIPT, 20, 0.1, what="the transcript in the pill")
        self.assertEqual(self.query("voice", "return document.documentElement.dir"), "rtl")
        self.assertTrue(self.query("voice", _LAID_OUT_LTR, "[data-testid=voice-text]"),
                        f"{json.dumps(TRANSCRIPT)} laid out right to left")


if __name__ == "__main__":
    unittest.main()
