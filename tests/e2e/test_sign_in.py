"""Signing in to the hosted service in the real program, against a loopback fake of the service:
an e-mailed code signs in, the account menu shows the address, an action runs through the hosted
provider, and signing out returns to "Sign in"."""

import json
import unittest

import webdriver as wd
from support import AppTestCase, FakeServer, environment, in_desktop, store_settings

ANON_KEY = "anon-key-for-e2e"
EMAIL = "e2e.user@example.com"
ANSWER = "Fake hosted answer: the text was read by the test service."


class SignInTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        if not in_desktop():
            raise unittest.SkipTest("run inside scripts/test-desktop.sh")
        cls.fake = FakeServer("fake_hosted_service.py", ANON_KEY)
        with environment(PARVELIN_SERVICE_BASE_URL=cls.fake.base,
                         PARVELIN_SERVICE_ANON_KEY=ANON_KEY, no_proxy="127.0.0.1,localhost"):
            super().setUpClass()
        session = cls.app.session
        session.switch_to(cls.app.main_handle)
        # A sign-in left in the keyring by an earlier run would skip the flow under test.
        cls.app.invoke("managed_sign_out")
        store_settings(session, provider="managed", model="auto")
        session.navigate(session.url())
        cls.app.wait_bridge()

    @classmethod
    def tearDownClass(cls):
        try:
            if getattr(cls, "app", None) is not None:
                cls.app.invoke("managed_sign_out")
        finally:
            super().tearDownClass()
            cls.fake.close()

    def requests(self, path):
        return self.fake.requests(path)

    def wait_element(self, css, what):
        session = self.app.session
        return wd.wait_for(lambda: (session.find_elements(css) or [None])[0], 15, 0.1, what=what)

    def wait_gone(self, css, what):
        # Asked in the page: the driver's own element lookup races an element being removed
        # ("stale element reference").
        session = self.app.session
        wd.wait_for(lambda: session.execute("return !document.querySelector(arguments[0])", css), 15, 0.1,
                    what=what)

    def test_email_code_sign_in_action_and_sign_out(self):
        session = self.app.session
        self.switch("main")
        self.assertFalse(self.app.invoke("has_managed_session"))

        session.element_click(self.wait_element(".accountSignIn", "the top bar's Sign in"))
        field = self.wait_element('.signInCard input[autocomplete="email"]', "the e-mail field")
        session.element_send_keys(field, EMAIL)
        session.element_click(session.find_element(".signInForm .primaryButton"))
        code = self.wait_element('.signInCard input[autocomplete="one-time-code"]', "the code field")
        session.element_send_keys(code, "12a34b56")
        session.element_click(session.find_element(".signInForm .primaryButton"))
        self.wait_gone(".signInCard", "the dialog to close after the sign-in")

        self.assertEqual(json.loads(self.requests("/auth/v1/otp")[0]["body"]),
                         {"create_user": True, "email": EMAIL})
        self.assertEqual(json.loads(self.requests("/auth/v1/verify")[0]["body"]),
                         {"email": EMAIL, "token": "123456", "type": "email"})
        self.assertTrue(self.app.invoke("has_managed_session"))
        self.assertEqual(session.find_elements(".signInBanner"), [])

        session.element_click(session.find_element('.accountControl button[aria-haspopup="menu"]'))
        shown = self.wait_element(".accountMenuEmail", "the account menu")
        self.assertEqual(session.element_text(shown), EMAIL)
        # Closes the menu again before the action.
        session.element_click(session.find_element('.accountControl button[aria-haspopup="menu"]'))

        box = session.find_element(".inputText")
        session.execute("arguments[0].value = ''", box)
        session.element_send_keys(box, "The meeting moved to Thursday; bring the budget draft.")
        session.element_click(session.find_element('.actionChip[data-action-id="summarize"]'))
        wd.wait_for(lambda: ANSWER in session.execute(
            "return document.querySelector('.result')?.textContent ?? ''"), 20, 0.1,
            what="the hosted answer in the result panel")
        action = self.requests("/functions/v1/ai-action")
        posted = [r for r in action if r["method"] == "POST"]
        self.assertEqual(len(posted), 1)
        self.assertTrue(posted[0]["headers"]["authorization"].startswith("Bearer at-"))
        self.assertIn("The meeting moved to Thursday", json.loads(posted[0]["body"])["input"])
        # The working overlay covers the window until the run has ended.
        self.wait_gone(".workingOverlay", "the working overlay to go")

        session.element_click(session.find_element('.accountControl button[aria-haspopup="menu"]'))
        session.element_click(self.wait_element(".accountMenuItem", "the Sign out item"))
        self.wait_element(".accountSignIn", "Sign in after signing out")
        self.assertFalse(self.app.invoke("has_managed_session"))
        self.assertEqual(len(self.requests("/auth/v1/logout")), 1)
        self.wait_element(".signInBanner", "the banner after signing out")


if __name__ == "__main__":
    unittest.main()
