"""An AI action on the main road in the real program: typed text, "Summarize" with the OpenAI
provider pointed at a loopback fake, the answer in the result panel and the usage counted; Copy &
Paste of an answer into the application the window was summoned over; an image action on a picture
another client put on the clipboard."""

import base64
import json
import struct
import unittest

import webdriver as wd
from support import OpenAiFakeTestCase
from test_clipboard_image import png, xclip_copy_png
from test_selection import TextApp, xdotool

ANSWER = "Fake summary: the text was read by the test server."
# Asked in the page: the driver's own element lookup races an element being removed.
GONE = "return !document.querySelector(arguments[0])"
SETTINGS = {"provider": "openai", "model": "gpt-4o-mini", "dailyTokenCap": 100000}


class AiActionTest(OpenAiFakeTestCase):
    SETTINGS = SETTINGS

    def requests(self):
        return self.fake.requests()

    def test_summarize_shows_the_answer_and_counts_usage(self):
        session = self.app.session
        self.switch("main")
        before = self.app.invoke("get_ai_usage")
        count = len(self.requests())
        box = session.find_element(".inputText")
        session.execute("arguments[0].value = ''", box)
        session.element_send_keys(box, "The meeting moved to Thursday; bring the budget draft.")
        session.element_click(session.find_element('.actionChip[data-action-id="summarize"]'))
        # An earlier scenario's answer may still be shown: the run's own request and end count.
        wd.wait_for(lambda: [r for r in self.requests()[count:] if r["path"] == "/v1/responses"], 20, 0.1,
                    what="the summarize request")
        wd.wait_for(lambda: session.execute(GONE, ".workingOverlay"), 20, 0.1, what="the run's end")
        self.assertIn(ANSWER, session.execute("return document.querySelector('.result')?.textContent ?? ''"))

        sent = [r for r in self.requests()[count:] if r["path"] == "/v1/responses"]
        self.assertEqual(len(sent), 1)
        self.assertEqual(sent[0]["headers"]["authorization"], "Bearer sk-e2e-test")
        body = json.loads(sent[0]["body"])
        self.assertEqual(body["model"], "gpt-4o-mini")
        self.assertIn("The meeting moved to Thursday", json.dumps(body))

        after = self.app.invoke("get_ai_usage")
        self.assertEqual(after["requests"] - before["requests"], 1)
        self.assertEqual(after["inputTokens"] - before["inputTokens"], 11)
        self.assertEqual(after["outputTokens"] - before["outputTokens"], 7)

    def test_copy_and_paste_puts_the_answer_into_the_app_the_window_came_up_over(self):
        session = self.app.session
        editor = TextApp("FixtureEditor", "", primary=False)
        self.addCleanup(editor.close)
        main = self.main_x_window()
        xdotool("key", "alt+v")
        wd.wait_for(lambda: xdotool("getactivewindow").strip() == str(main), 10,
                    what="the panel shortcut to bring up the main window over the fixture")
        self.switch("main")
        box = session.find_element(".inputText")
        session.execute("arguments[0].value = ''", box)
        session.element_send_keys(box, "Please shorten this sentence for the reply.")
        session.element_click(session.find_element('.actionChip[data-action-id="shorten"]'))
        # The working overlay covers the window until the run has ended.
        wd.wait_for(lambda: ANSWER in session.execute("return document.querySelector('.result').textContent")
                    and session.execute(GONE, ".workingOverlay"), 20, 0.1, what="the answer, the run ended")
        paste = session.find_element(".resultCopyAndPaste")
        self.assertEqual(session.element_text(paste), "Copy & Paste")
        session.element_click(paste)
        wd.wait_for(lambda: f"text {ANSWER}\n" in editor.log(), 10, 0.1, what="the answer pasted into the fixture")
        self.assertIn("key v ctrl=1", editor.log())
        wd.wait_for(lambda: session.execute("return document.querySelector('.footerStatus').textContent")
                    == "Pasted to source app", 5, 0.1, what="the pasted status")

    def test_secret_looking_text_never_reaches_the_provider(self):
        count = len(self.requests())
        with self.assertRaises(wd.CommandError) as refused:
            self.app.invoke("run_ai_action", {
                "action": "summarize", "input": "password: hunter2hunter2",
                "settings": {"provider": "openai", "model": "gpt-4o-mini", "translateTo": "English"}})
        self.assertTrue(str(refused.exception).startswith("SENSITIVE_BLOCKED: "), str(refused.exception))
        self.assertEqual(len(self.requests()), count)

    def test_the_clipboard_picture_goes_to_an_image_action(self):
        session = self.app.session
        self.switch("main")
        # Larger than the 256 px preview, so the picture shown after the answer is told apart.
        xclip_copy_png(png(300, 200))
        chip = '.imageActionRow .actionChip[data-action-id="describe_image"]'
        wd.wait_for(lambda: session.execute(f"return document.querySelector('{chip}')?.disabled === false"),
                    10, 0.1, what="the image actions enabled")
        count = len(self.requests())
        session.element_click(session.find_element(chip))
        sent = wd.wait_for(lambda: [r for r in self.requests()[count:] if r["path"] == "/v1/responses"],
                           20, 0.1, what="the image action's request")
        self.assertEqual(len(sent), 1)
        content = json.loads(sent[0]["body"])["input"][0]["content"]
        self.assertEqual([part["type"] for part in content], ["input_text", "input_image"])
        url = content[1]["image_url"]
        self.assertTrue(url.startswith("data:image/png;base64,"), url[:40])
        picture = base64.b64decode(url[len("data:image/png;base64,"):])
        self.assertEqual(struct.unpack(">II", picture[16:24]), (300, 200))
        # With the answer, the picture shown beside it becomes the one that was sent.
        wd.wait_for(lambda: session.execute(
            "return document.querySelector('.clipboardPicture img')?.getAttribute('src')") == url,
            20, 0.1, what="the sent picture beside the answer")
        self.assertIn(ANSWER, session.execute("return document.querySelector('.result')?.textContent ?? ''"))

if __name__ == "__main__":
    unittest.main()
