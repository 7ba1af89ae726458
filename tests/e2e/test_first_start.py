"""A new user's first start of a program built without a hosted service or an update channel (the
default build): nothing offers the hosted provider or a sign-in, the page says that the OpenAI key
is missing, and once a key is typed into Settings → AI the first action runs on OpenAI (a loopback
fake). The same start shows the About pane's update check, the Ignored Apps picker and the status
line as a user meets them."""

import json
import os
import subprocess
import tempfile
import unittest

import webdriver as wd
from support import FakeServer, in_desktop

KEY_MISSING = "OpenAI API key not set. AI actions are disabled until you add one."
ANSWER = "Fake summary: the text was read by the test server."
TEXT = "The meeting moved to Thursday; bring the budget draft."
# What the hosted provider and its sign-in would put on screen.
HOSTED_WORDS = ["Sign in", "Parvelin AI", "Parvelin Managed AI", "Supercharge"]

PAGE_TEXT = "return document.body.innerText"
CLICK_BY_TEXT = """
const [css, text] = arguments;
const hit = [...document.querySelectorAll(css)].find((e) => e.textContent.trim() === text);
if (hit) hit.click();
return !!hit;
"""


class FirstStartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not in_desktop():
            raise unittest.SkipTest("run inside scripts/test-desktop.sh")
        cls.tmp = tempfile.TemporaryDirectory()
        cls.fake = FakeServer("fake_openai.py")
        # A data dir of its own: the page's storage is empty, as on a first start.
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(cls.tmp.name, "data"),
                   XDG_CONFIG_HOME=os.path.join(cls.tmp.name, "config"),
                   PARVELIN_OPENAI_BASE_URL=cls.fake.base, LANG="en_US.UTF-8", LANGUAGE="en")
        for name in ("PARVELIN_SERVICE_BASE_URL", "PARVELIN_SERVICE_ANON_KEY", "PARVELIN_UPDATE_ENDPOINT"):
            env.pop(name, None)
        # A picture left on the clipboard by an earlier scenario would fold the input box (and the
        # set-up banner under it) away.
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"first start", check=True, timeout=10)
        try:
            cls.app = wd.App.launch(env=env)
        except BaseException:
            cls.fake.close()
            cls.tmp.cleanup()
            raise
        cls.session = cls.app.session
        cls.session.switch_to(cls.app.main_handle)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.app.invoke("delete_api_key", {"provider": "openai"})
        finally:
            cls.app.close()
            cls.fake.close()
            cls.tmp.cleanup()

    def text(self) -> str:
        return self.session.execute(PAGE_TEXT)

    def click(self, css: str, text: str):
        self.assertTrue(self.session.execute(CLICK_BY_TEXT, css, text), f"no {css} reading {text!r}")

    def status(self) -> str:
        return self.session.execute("return document.querySelector('.footerStatus').textContent")

    def gone(self, css: str) -> bool:
        # Asked in the page: the driver's own element lookup races an element being removed.
        return self.session.execute("return !document.querySelector(arguments[0])", css)

    def skip_tour(self):
        """The first start's tour covers the window until it is done or skipped."""
        if self.session.find_elements(".welcomeTourSkip"):
            self.session.element_click(self.session.find_element(".welcomeTourSkip"))
        wd.wait_for(lambda: self.gone(".welcomeTourCard"), 5, 0.1, what="the tour closed")

    def open_settings_tab(self, tab: str):
        self.skip_tour()
        if not self.session.find_elements(".settingsView"):
            self.session.element_click(self.session.find_element('.topbar [data-tour-anchor="settings-button"]'))
        self.click('.settingsRail [role="tab"]', tab)
        wd.wait_for(lambda: self.session.find_elements(f'.settingsRail [data-tab="{tab}"][aria-selected="true"]'),
                    5, 0.1, what=f"the {tab} tab")

    def close_settings(self):
        self.click(".settingsFooter button", "Close")
        wd.wait_for(lambda: self.gone(".settingsView"), 5, 0.1, what="the panel back")

    def test_1_a_first_start_offers_no_hosted_provider_and_runs_the_first_action_on_openai(self):
        session = self.session
        self.assertIs(self.app.invoke("managed_service_configured"), False)
        self.assertIs(self.app.invoke("has_api_key", {"provider": "openai"}), False,
                      "an earlier scenario left an OpenAI key in the keyring")

        # The set-up banner of the effective provider, and the welcome tour without a sign-in step.
        wd.wait_for(lambda: KEY_MISSING in self.text(), 10, 0.1, what="the OpenAI set-up banner")
        banner = session.execute("return document.querySelector('.providerSetup').innerText")
        self.assertIn("Open Settings → AI", banner)
        titles = []
        for _ in range(10):
            titles.append(session.execute("return document.querySelector('#tourStepTitle').textContent"))
            primary = session.find_element(".welcomeTourPrimary")
            if session.element_text(primary) == "Done":
                break
            session.element_click(primary)
        self.assertEqual(len(titles), 6, titles)
        self.assertNotIn("Supercharge with Parvelin AI", titles)
        session.element_click(session.find_element(".welcomeTourPrimary"))
        wd.wait_for(lambda: self.gone(".welcomeTourCard"), 5, 0.1, what="the tour closed")
        for words in HOSTED_WORDS:
            self.assertNotIn(words, self.text())

        # An action attempted without a key sends nothing.
        box = session.find_element(".inputText")
        session.execute("arguments[0].value = ''", box)
        session.element_send_keys(box, TEXT)
        summarize = session.find_element('.actionChip[data-action-id="summarize"]')
        self.assertIs(session.execute("return arguments[0].disabled", summarize), True)
        session.execute("arguments[0].click()", summarize)
        self.assertEqual(self.fake.requests("/v1/responses"), [])

        # Settings → AI: OpenAI chosen, no account, no hosted provider; the key typed there.
        self.open_settings_tab("AI")
        pane = session.execute("return document.querySelector('.aiPane').innerText")
        for words in HOSTED_WORDS:
            self.assertNotIn(words, pane)
        self.assertEqual(session.find_elements('[data-provider="managed"]'), [])
        self.assertEqual(session.execute(
            "return document.querySelector('[data-provider=\"openai\"]').getAttribute('aria-pressed')"), "true")
        strip = session.execute("return document.querySelector('.activeAiStrip').innerText")
        self.assertIn("No AI active", strip)
        self.assertIn(KEY_MISSING, strip)
        session.element_send_keys(session.find_element(".apiKeyInput"), "sk-first-start")
        self.click(".aiPane button", "Save key")
        wd.wait_for(lambda: "OpenAI · your key" in session.execute(
            "return document.querySelector('.activeAiStrip').innerText"), 10, 0.1, what="the key stored")
        self.close_settings()

        # The first action runs on OpenAI with the key just stored.
        wd.wait_for(lambda: KEY_MISSING not in self.text(), 10, 0.1, what="the banner gone")
        session.element_click(session.find_element('.actionChip[data-action-id="summarize"]'))
        wd.wait_for(lambda: ANSWER in session.execute("return document.querySelector('.result').innerText")
                    and self.gone(".workingOverlay"), 20, 0.1, what="the fake's answer, the run ended")
        sent = self.fake.requests("/v1/responses")
        self.assertEqual(len(sent), 1)
        self.assertEqual(sent[0]["headers"]["authorization"], "Bearer sk-first-start")
        self.assertIn("Thursday", json.dumps(json.loads(sent[0]["body"])))
        # The stored choice is what the defaults hold; the program only runs it on OpenAI.
        stored = json.loads(session.execute("return localStorage.getItem('parvelin:settings')"))
        self.assertEqual(stored["provider"], "managed")

    def test_2_the_update_check_says_where_updates_come_from(self):
        self.assertIs(self.app.invoke("update_channel_configured"), False)
        self.open_settings_tab("About")
        self.click(".aboutPane button", "Check for updates")
        note = wd.wait_for(lambda: self.session.find_elements(".aboutUpdateNote"), 5, 0.1,
                           what="the note in the About pane")[0]
        self.assertEqual(self.session.element_text(note),
                         "This copy doesn't update itself. Updates come from where you installed it.")
        self.assertEqual(self.session.find_elements(".updateBanner"), [])
        self.close_settings()
        self.assertEqual(self.session.find_elements(".updateBanner"), [])
        self.assertNotIn("Update failed", self.text())

    def test_3_the_ignored_apps_picker_ends_its_running_list(self):
        self.assertEqual(self.app.invoke("list_running_apps"), [])
        self.open_settings_tab("Ignored Apps")
        self.click(".ignoredAppsButtons button", "+ Add App...")
        wd.wait_for(lambda: self.session.execute(
            "return document.querySelector('.appPickerList')?.innerText.trim()") == "No running apps found.",
            10, 0.1, what="the running list's end")
        self.click(".appPicker header button", "Cancel")
        self.close_settings()

    def test_4_closing_the_settings_gives_the_status_back(self):
        before = self.status()
        self.open_settings_tab("General")
        self.assertEqual(self.status(), "Settings · General")
        self.close_settings()
        self.assertEqual(self.status(), before)


if __name__ == "__main__":
    unittest.main()
