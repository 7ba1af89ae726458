"""The main window's history in the real program: another X client copies, the page's poll stores
(or refuses) the copy, and the history strip, footer and activity chips show it."""

import json
import subprocess
import time
import unittest

import webdriver as wd
from support import AppTestCase
from test_history import FixtureWindow, xclip_copy

POLL_S = 1.5
SETTINGS = {
    "showRecentActivity": True,
    "provider": "mock",
    "ignoredApps": [{"name": "Ignored Fixture", "id": "ignored-fixture", "path": None,
                     "skipHistory": True, "skipInlineIcon": True, "iconBase64": None}],
}

_STATE = """
const texts = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent);
return {
  cards: texts('.historyCard .historyPreview'),
  status: document.querySelector('.footerStatus')?.textContent ?? null,
  chips: texts('.activityChip'),
  input: document.querySelector('.inputText')?.value ?? null,
  dialog: document.querySelector('.confirmModal')?.textContent ?? null,
};
"""

# Calls a command one after the other for `ms` milliseconds; resolves with each round trip (ms).
_ROUND_TRIPS = """
const [command, ms, done] = arguments;
const trips = [];
const end = performance.now() + ms;
const next = () => {
  const t = performance.now();
  if (t >= end) return done(trips);
  window.__PARVELIN__.invoke(command).then(() => { trips.push(performance.now() - t); next(); }, () => done(null));
};
next();
"""


class MainWindowTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        session = cls.app.session
        session.switch_to(cls.app.main_handle)
        stored = session.execute("return localStorage.getItem('parvelin:settings')")
        settings = dict(json.loads(stored) if stored else {}, **SETTINGS)
        session.execute("localStorage.setItem('parvelin:settings', arguments[0])", json.dumps(settings))
        cls.app.invoke("clear_history")
        session.navigate(session.url())
        cls.app.wait_bridge()
        cls.editor = FixtureWindow("fixture-editor", "Fixture Editor")

    @classmethod
    def tearDownClass(cls):
        editor = getattr(cls, "editor", None)
        if editor is not None:
            editor.close()
        super().tearDownClass()

    def setUp(self):
        self.switch("main")
        self.editor.activate()

    def state(self):
        return self.app.session.execute(_STATE)

    def wait_state(self, predicate, what, timeout=3 * POLL_S + 1):
        def ready():
            s = self.state()
            return s if predicate(s) else None
        return wd.wait_for(ready, timeout, 0.1, what=what)

    def click(self, css: str, index=0):
        self.app.session.execute("document.querySelectorAll(arguments[0])[arguments[1]].click()", css, index)

    def test_a_copy_in_another_client_appears_within_two_polls(self):
        text = "minutes of the design review"
        xclip_copy(text)
        started = time.monotonic()
        s = self.wait_state(lambda s: text in s["cards"], "the copied text as a history card")
        self.assertLess(time.monotonic() - started, 2 * POLL_S + 0.5)
        self.assertEqual(s["cards"][0], text)
        self.assertEqual(s["status"], "Saved from Fixture Editor")
        self.assertEqual(s["input"], text)
        self.assertRegex(s["chips"][0], r"^Fixture Editor → saved · (now|\ds ago)$")
        self.assertEqual(self.app.invoke("list_history", {"limit": 5})[0]["text"], text)

    def test_a_5_mb_copy_shows_as_a_notice_and_an_action_gets_all_of_it(self):
        line = "the quarterly numbers, the meeting notes and the release plan;"
        text = (line * (5_000_000 // len(line) + 1))[:4_999_999] + "."
        xclip_copy(text)
        s = self.wait_state(lambda s: "oversized" in (s["status"] or ""), "the oversized refusal", 20)
        self.assertEqual(s["status"], "Skipped from Fixture Editor (oversized (5000000 bytes))")
        session = self.app.session
        notice = session.execute("return document.querySelector('.largeInput')?.textContent ?? null")
        self.assertEqual(notice, "Large text (5 MB): too large to show here. Actions run on the whole text.")
        self.assertIsNone(s["input"], "no text box lays out the megabytes")
        self.assertEqual(self.app.invoke("get_platform"), "linux")  # the page keeps answering
        self.assertNotIn(text[:40], [r["text"][:40] for r in self.app.invoke("list_history", {"limit": 5})])

        self.click('.actionChip[data-action-id="shorten"]')
        # The answer is as large as the text: shown by its size, copied whole.
        shown = wd.wait_for(lambda: session.execute(
            "return document.querySelector('.resultText')?.textContent ?? null"), 30, 0.2,
            what="the sample answer")
        self.assertEqual(shown, "Large result (5 MB): too large to show here. Copy takes the whole text.")
        self.click(".result .resultButton", 1)
        copied = wd.wait_for(lambda: (lambda out: out if out.startswith(b"Shorten:") else None)(
            subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True,
                           timeout=30).stdout), 30, 0.2, what="the answer on the clipboard")
        self.assertEqual(len(copied), len("Shorten:\n") + len(text), "the action ran on the whole text")
        xclip_copy("a small copy after the large one")
        self.wait_state(lambda s: s["input"] == "a small copy after the large one", "the box again")

    def test_a_secret_never_appears_and_the_page_says_why(self):
        secret = "db_password = Tr0ub4dor&3-horse"
        xclip_copy(secret)
        s = self.wait_state(lambda s: s["status"].startswith("Skipped from Fixture Editor"), "the refusal")
        self.assertEqual(s["status"], "Skipped from Fixture Editor (sensitive (not persisted))")
        self.assertRegex(s["chips"][0], r"^Fixture Editor → ignored · ")
        time.sleep(POLL_S + 0.2)  # another poll: still nowhere
        self.assertNotIn(secret, self.state()["cards"])
        self.assertNotIn(secret, [r["text"] for r in self.app.invoke("list_history", {"limit": 500})])

    def test_a_copy_from_an_ignored_application_is_skipped(self):
        ignored = FixtureWindow("ignored-fixture", "Ignored Fixture")
        self.addCleanup(ignored.close)
        ignored.activate()
        input_before = self.state()["input"]
        text = "copied inside the ignored application"
        xclip_copy(text)
        s = self.wait_state(lambda s: s["status"] == "Ignored clipboard from Ignored Fixture.", "the ignore status")
        self.assertRegex(s["chips"][0], r"^Ignored Fixture → ignored · ")
        self.assertEqual(s["input"], input_before)
        self.assertNotIn(text, s["cards"])
        self.assertNotIn(text, [r["text"] for r in self.app.invoke("list_history", {"limit": 500})])

    def test_delete_asks_nothing_and_clean_all_asks_first(self):
        for text in ("first row for deleting", "second row for deleting"):
            xclip_copy(text)
            self.wait_state(lambda s, t=text: t in s["cards"], f"{text!r} as a card")
        self.click(".historyCard .historyDelete", 0)  # the newest card
        s = self.wait_state(lambda s: "second row for deleting" not in s["cards"], "the card to go")
        self.assertIsNone(s["dialog"])
        self.assertEqual(s["status"], "History item deleted.")
        self.assertIn("first row for deleting", s["cards"])

        self.click(".stripTextButton.danger")
        s = self.wait_state(lambda s: s["dialog"] is not None, "the confirmation")
        self.assertIn("Delete all clipboard history? This can't be undone.", s["dialog"])
        self.click(".confirmModalCancel")
        s = self.wait_state(lambda s: s["dialog"] is None, "the dialog to close")
        self.assertIn("first row for deleting", s["cards"])

        self.click(".stripTextButton.danger")
        self.wait_state(lambda s: s["dialog"] is not None, "the confirmation")
        self.assertIn("danger", self.app.session.execute("return document.querySelector('.confirmModalConfirm').className"))
        self.click(".confirmModalConfirm")
        s = self.wait_state(lambda s: s["cards"] == [] and s["dialog"] is None, "the strip to empty")
        self.assertEqual(s["status"], "Clipboard history cleared.")
        self.assertEqual(self.app.invoke("list_history", {"limit": 500}), [])

    def test_escape_closes_the_dialog_first_then_hides_the_window(self):
        xclip_copy("a row so that Clean All shows")
        self.wait_state(lambda s: "a row so that Clean All shows" in s["cards"], "a card")
        main = self.main_x_window()
        self.addCleanup(lambda: self.app.invoke("show_main_window"))
        escape = ("(document.activeElement || document.body).dispatchEvent("
                  "new KeyboardEvent('keydown', {key: 'Escape', bubbles: true, cancelable: true}))")
        self.click(".stripTextButton.danger")
        self.wait_state(lambda s: s["dialog"] is not None, "the confirmation")
        self.app.session.execute(escape)
        self.wait_state(lambda s: s["dialog"] is None, "Escape to close the dialog")
        time.sleep(0.3)
        self.assertTrue(self.x.viewable(main), "the first Escape must only close the dialog")
        self.assertNotEqual(self.app.invoke("list_history", {"limit": 5}), [])
        self.app.session.execute(escape)
        self.wait_viewable(main, False)


    def test_a_clipboard_owner_that_never_answers_leaves_the_page_answering(self):
        owner = wd.start_silent_owner()
        try:
            time.sleep(2 * POLL_S)  # the polls meet the silent owner: the one wait it costs
            # get_platform, one call after the other for 5 s, from the page
            trips = self.app.session.execute_async(_ROUND_TRIPS, "get_platform", 5000, timeout=30)
        finally:
            wd.end_process(owner, group=False)
        self.assertGreater(len(trips), 50)
        # Asked again at every poll the owner would hold the main thread for the read's 1 s time-out.
        self.assertLess(max(trips), 700, sorted(trips)[-5:])
        xclip_copy("after the silent owner")
        self.wait_state(lambda s: s["input"] == "after the silent owner", "the next copy in the input box")

if __name__ == "__main__":
    unittest.main()
