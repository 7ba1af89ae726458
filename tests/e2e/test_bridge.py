"""Commands through window.__PARVELIN__.invoke: round trip, error texts, access rules, open_url."""

import unittest

from support import AppTestCase, XdgOpenLog


class BridgeTest(AppTestCase):
    def setUp(self):
        self.switch("main")
        self.log = XdgOpenLog()

    def test_round_trip_get_platform(self):
        self.assertEqual(self.app.invoke("get_platform"), "linux")

    def test_unknown_command(self):
        self.assertRejects("nope", {}, "Command nope not found")

    def test_invalid_argument_type(self):
        self.assertRejects("fit_main_window", {"height": "tall"},
                           prefix="invalid args `height` for command `fit_main_window`: ")

    def test_invalid_argument_out_of_range(self):
        for height in (-1, 1e12, 4294967296, 1.5):
            with self.subTest(height=height):
                self.assertRejects("fit_main_window", {"height": height},
                                   prefix="invalid args `height` for command `fit_main_window`: ")

    def test_missing_argument(self):
        self.assertRejects("open_url", {},
                           "invalid args `url` for command `open_url`: "
                           "command open_url missing required key url")

    def test_facility_command_not_granted(self):
        self.assertRejects("plugin:window|show", {}, "Command plugin:window|show not allowed by ACL")

    def test_commands_answer_from_a_floating_window(self):
        self.switch("inline_overlay")
        self.assertEqual(self.app.invoke("get_platform"), "linux")
        self.assertRejects("nope", {}, "Command nope not found")

    def test_open_url_https_url_goes_to_xdg_open_as_one_argument(self):
        before = len(self.log.calls())
        self.assertIsNone(self.app.invoke("open_url", {"url": "https://example.com/a?b=1"}))
        self.assertEqual(self.log.calls_after(before, 1), [["https://example.com/a?b=1"]])

    def test_open_url_refuses_other_schemes(self):
        before = len(self.log.calls())
        for url in ("mailto:a@b", "file:///etc/passwd", "javascript:alert(1)", "-x https://example.com/"):
            with self.subTest(url=url):
                self.assertRejects("open_url", {"url": url},
                                   "open_url only accepts http(s) or allow-listed System Settings URLs")
        self.assertEqual(self.log.calls_after(before, 0, timeout=0), [], "xdg-open must not run")


if __name__ == "__main__":
    unittest.main()
