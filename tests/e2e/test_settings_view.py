"""The settings view in the real program: the top bar's settings button opens it and the rail
switches panes."""

import unittest

import webdriver as wd
from support import AppTestCase

_STATE = """
return {
  view: !!document.querySelector('.settingsView'),
  tab: document.querySelector('.settingsRail [aria-selected="true"]')?.dataset.tab ?? null,
  title: document.querySelector('.settingsPaneTitle')?.textContent ?? null,
  status: document.querySelector('.footerStatus')?.textContent ?? null,
};
"""


class SettingsViewTest(AppTestCase):
    def setUp(self):
        self.switch("main")

    def state(self):
        return self.app.session.execute(_STATE)

    def wait_state(self, predicate, what):
        def ready():
            s = self.state()
            return s if predicate(s) else None
        return wd.wait_for(ready, 5.0, 0.1, what=what)

    def click(self, css: str):
        self.app.session.execute("document.querySelector(arguments[0]).click()", css)

    def test_the_settings_button_opens_the_view_and_the_rail_switches_panes(self):
        self.assertFalse(self.state()["view"])
        self.click('button[data-tour-anchor="settings-button"]')
        s = self.wait_state(lambda s: s["view"], "the settings view")
        # Without a signed-in account the view opens on the AI tab.
        self.assertEqual(s["tab"], "AI")
        self.assertEqual(s["title"], "AI Provider")

        self.click('.settingsRail [data-tab="History"]')
        s = self.wait_state(lambda s: s["status"] == "Settings · History", "the History tab's status")
        self.assertEqual(s["tab"], "History")
        self.assertEqual(s["title"], "Clipboard History")

        self.click('button[data-tour-anchor="settings-button"]')
        self.wait_state(lambda s: not s["view"], "the panel again")


if __name__ == "__main__":
    unittest.main()
