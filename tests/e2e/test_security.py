"""The page's Content-Security-Policy and the refusal of navigation outside parvelin://localhost."""

import time
import unittest

import webdriver as wd
from support import ORIGIN, AppTestCase, page_of

INLINE_SCRIPT = """
const done = arguments[0];
let violation = null;
document.addEventListener('securitypolicyviolation',
  e => { violation = violation || e.violatedDirective; });
const s = document.createElement('script');
s.textContent = 'window.__e2eInlineRan = true;';
document.body.appendChild(s);
setTimeout(() => done({ran: window.__e2eInlineRan === true, violation}), 300);
"""


class SecurityTest(AppTestCase):
    def setUp(self):
        self.switch("main")

    def assertStillOurPage(self):
        origin, path, window = page_of(self.app.session.url())
        self.assertEqual((origin, path, window), (ORIGIN, "/index.html", None), self.app.session.url())
        self.assertEqual(self.app.invoke("get_platform"), "linux", "the bridge still answers")

    def test_eval_is_blocked(self):
        result = self.app.session.execute(
            "try { return 'evaluated ' + eval('1'); } catch (e) { return e.name; }")
        self.assertEqual(result, "EvalError")
        result = self.app.session.execute(
            "try { return 'constructed ' + new Function('return 1')(); } catch (e) { return e.name; }")
        self.assertEqual(result, "EvalError")

    def test_inline_script_added_to_the_dom_does_not_run(self):
        result = self.app.session.execute_async(INLINE_SCRIPT)
        self.assertFalse(result["ran"], "an inline <script> ran")
        self.assertIn("script-src", result["violation"] or "", result)

    def test_location_change_to_outside_is_refused(self):
        self.app.session.execute("window.location.href = 'https://example.com/'; return true;")
        time.sleep(1.5)
        self.assertStillOurPage()

    def test_webdriver_navigate_to_outside_is_refused(self):
        self.app.session.set_timeouts(page_load_ms=5000)
        try:
            self.app.session.navigate("https://example.com/", timeout=15)
        except (wd.WebDriverError, OSError):
            pass  # refusing may surface as an error or a time-out; where we end up is what counts
        time.sleep(0.5)
        self.assertStillOurPage()

    def test_window_open_to_outside_creates_no_window(self):
        before = set(self.app.session.handles())
        self.app.session.execute("window.open('https://example.com/', '_blank'); return true;")
        time.sleep(1.0)
        self.assertEqual(set(self.app.session.handles()), before)
        self.assertStillOurPage()


if __name__ == "__main__":
    unittest.main()
