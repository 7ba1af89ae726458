"""Auto-clear on the real clipboard: a text another X client put there is emptied the set delay
after the page notes the copy, the pages hear "clipboard-self-write" first, and a clipboard that
changed since the copy is left alone."""

import subprocess
import time

import webdriver as wd
from support import AppTestCase
from test_history import xclip_copy
from test_windows import GOT, LISTEN, payload_of

EVENT = "clipboard-self-write"


def clipboard_text() -> str | None:
    done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10)
    return done.stdout.decode() if done.returncode == 0 else None


class AutoClearTest(AppTestCase):
    def setUp(self):
        self.switch("main")
        listened = self.app.session.execute_async(LISTEN, EVENT)
        self.assertTrue(listened["ok"], listened)
        # The clear waits while the main window is in use.
        self.app.invoke("plugin:window|hide", {})
        self.assertIsNone(self.app.invoke("set_panel_open", {"open": False}))

    def tearDown(self):
        self.app.invoke("set_clipboard_clear_secs", {"secs": 0})
        self.app.session.execute_async("Promise.resolve(window.__e2eUnlisten()).then(() => arguments[0]())")

    def copy_elsewhere(self, text: str):
        xclip_copy(text)
        wd.wait_for(lambda: clipboard_text() == text, 5, what="xclip to own the clipboard")

    def self_writes(self) -> list:
        return [payload_of(e) for e in self.app.session.execute(GOT, EVENT) or []]

    def test_clears_another_clients_text_after_the_delay(self):
        self.assertIsNone(self.app.invoke("set_clipboard_clear_secs", {"secs": 2}))
        self.copy_elsewhere("auto-clear secret one")
        start = time.monotonic()
        self.assertIsNone(self.app.invoke("note_clipboard_copy"))
        wd.wait_for(lambda: clipboard_text() == "", 10, what="the clipboard to be emptied")
        self.assertGreaterEqual(time.monotonic() - start, 1.5)
        wd.wait_for(lambda: self.self_writes(), 5, what="clipboard-self-write")
        self.assertEqual(self.self_writes(), [""])

    def test_leaves_a_changed_clipboard_alone(self):
        self.assertIsNone(self.app.invoke("set_clipboard_clear_secs", {"secs": 1}))
        self.copy_elsewhere("auto-clear secret two")
        self.assertIsNone(self.app.invoke("note_clipboard_copy"))
        self.copy_elsewhere("copied later, not noted")
        time.sleep(3)
        self.assertEqual(clipboard_text(), "copied later, not noted")
        self.assertEqual(self.self_writes(), [])

    def test_arguments_are_checked(self):
        for args in ({}, {"secs": -1}, {"secs": "10"}, {"secs": 1.5}):
            self.assertRejects("set_clipboard_clear_secs", args,
                               prefix="invalid args `secs` for command `set_clipboard_clear_secs`: ")
        for args in ({}, {"open": 1}):
            self.assertRejects("set_panel_open", args,
                               prefix="invalid args `open` for command `set_panel_open`: ")
