"""The AI and Actions settings tabs in the real program: switching to Ollama at a loopback fake
loads its models and runs an action there, "Test Connection" shows the fake's answer, and an
export lands in the file chosen in the save dialog."""

import json
import os
import subprocess
import unittest

import webdriver as wd
from support import AppTestCase, FakeServer, in_desktop, store_settings

OLLAMA_ANSWER = "Fake local answer: read by the test Ollama server."

_STATE = """
return {
  tab: document.querySelector('.settingsRail [aria-selected="true"]')?.dataset.tab ?? null,
  options: [...document.querySelectorAll('.modelSelect option')].map((o) => o.textContent),
  modelStatus: document.querySelector('.modelStatus')?.textContent ?? null,
  connection: document.querySelector('.connectionStatus')?.textContent ?? null,
  actionStatus: document.querySelector('.actionStatus')?.textContent ?? null,
  result: document.querySelector('.result')?.textContent ?? '',
};
"""


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=30, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


class AiSettingsTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        if not in_desktop():
            raise unittest.SkipTest("run inside scripts/test-desktop.sh")
        cls.fake = FakeServer("fake_openai.py")
        super().setUpClass()
        session = cls.app.session
        session.switch_to(cls.app.main_handle)
        store_settings(session, provider="managed", model="auto", ollamaBaseUrl=cls.fake.base)
        session.execute("localStorage.removeItem('parvelin:ollama-models')")
        # A picture left on the clipboard by an earlier scenario would fold the input box away.
        cls.app.invoke("write_clipboard", {"text": "AI settings scenario"})
        session.navigate(session.url())
        cls.app.wait_bridge()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.fake.close()

    def setUp(self):
        self.switch("main")

    def requests(self, path):
        return self.fake.requests(path)

    def state(self):
        return self.app.session.execute(_STATE)

    def wait_state(self, predicate, what, timeout=10.0):
        def ready():
            s = self.state()
            return s if predicate(s) else None
        return wd.wait_for(ready, timeout, 0.1, what=what)

    def click(self, css: str):
        # Centred first: a control cut by the pane's edge counts as in view, but the footer
        # covers the point the driver clicks.
        element = self.app.session.find_element(css)
        self.app.session.execute("arguments[0].scrollIntoView({block: 'center'})", element)
        self.app.session.element_click(element)

    def open_tab(self, tab: str):
        if not self.app.session.execute("return !!document.querySelector('.settingsView')"):
            self.click('button[data-tour-anchor="settings-button"]')
        self.wait_state(lambda s: s["tab"] is not None, "the settings view")
        self.click(f'.settingsRail [data-tab="{tab}"]')
        self.wait_state(lambda s: s["tab"] == tab, f"the {tab} tab")

    def test_switching_to_ollama_loads_its_models_and_runs_an_action_there(self):
        self.open_tab("AI")
        self.click('[data-provider="ollama"]')
        s = self.wait_state(lambda s: s["modelStatus"] == "Loaded 2 models.", "the fake's models")
        self.assertEqual(s["options"], ["Auto — llama3.2:latest (recommended)", "llama3.2:latest",
                                        "llava:latest"])
        self.assertGreaterEqual(len(self.requests("/api/tags")), 1)

        self.click('button[data-tour-anchor="settings-button"]')
        session = self.app.session
        box = wd.wait_for(lambda: session.find_elements(".inputText"), 15, what="the panel")[0]
        session.execute("arguments[0].value = ''", box)
        session.element_send_keys(box, "The meeting moved to Thursday; bring the budget draft.")
        self.click('.actionChip[data-action-id="summarize"]')
        self.wait_state(lambda s: OLLAMA_ANSWER in s["result"], "the fake's answer", timeout=20)
        chats = self.requests("/api/chat")
        self.assertEqual(len(chats), 1)
        body = json.loads(chats[0]["body"])
        self.assertEqual(body["model"], "llama3.2:latest")
        self.assertFalse(body["stream"])
        self.assertIn("The meeting moved to Thursday", body["messages"][-1]["content"])

    def test_test_connection_shows_the_fake_servers_answer(self):
        self.open_tab("AI")
        self.click('[data-provider="ollama"]')
        self.wait_state(lambda s: s["modelStatus"] == "Loaded 2 models.", "the fake's models")
        before = len(self.requests("/api/tags"))
        self.click(".testConnection")
        s = self.wait_state(lambda s: s["connection"] not in (None, "", "Testing connection..."),
                            "the connection test's answer", timeout=20)
        self.assertEqual(s["connection"], "Ollama connection OK. 2 model(s) installed.")
        status = self.app.session.execute("return document.querySelector('.footerStatus').textContent")
        self.assertEqual(status, "Ollama connection OK. 2 model(s) installed.")
        # The probe, then the model list the success refreshes.
        wd.wait_for(lambda: len(self.requests("/api/tags")) >= before + 2, 5, what="the refresh after the test")

    def test_export_writes_the_file_chosen_in_the_save_dialog(self):
        target = os.path.join(self.fake.tmp.name, "exported-actions.json")
        self.open_tab("Actions")
        self.click(".exportActions")
        dialog = wd.wait_for(lambda: self.x.find(self.app.pid, "Export"), 15, what="the save dialog")
        try:
            xdotool("windowactivate", "--sync", str(dialog))
            xdotool("key", "--clearmodifiers", "ctrl+a")
            xdotool("type", "--delay", "20", target)
            xdotool("key", "Return")
            s = self.wait_state(lambda s: (s["actionStatus"] or "").startswith("Exported"), "the export",
                                timeout=20)
        finally:
            # A dialog left open would hold the window's input for the tests that follow.
            if self.x.find(self.app.pid, "Export"):
                xdotool("key", "--window", str(dialog), "Escape")
        self.assertEqual(s["actionStatus"], "Exported 13 action(s).")
        with open(target, encoding="utf-8") as f:
            exported = json.load(f)
        self.assertEqual(exported["version"], 1)
        self.assertEqual(len(exported["actions"]), 13)
        self.assertEqual(exported["actions"]["summarize"]["label"], "Summarize")

        # The page may write only where the user chose, and only once per choice.
        for path in (target, os.path.join(self.fake.tmp.name, "unchosen.json")):
            with self.assertRaises(wd.CommandError, msg=path) as refused:
                self.app.invoke("plugin:fs|write_text_file", {"path": path, "contents": "{}"})
            self.assertIn("not allowed", str(refused.exception))
        self.assertFalse(os.path.exists(os.path.join(self.fake.tmp.name, "unchosen.json")))
        with open(target, encoding="utf-8") as f:
            self.assertEqual(json.load(f), exported)


if __name__ == "__main__":
    unittest.main()
