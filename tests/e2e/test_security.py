"""The page's Content-Security-Policy and the refusal of navigation outside parvelin://localhost."""

import base64
import hashlib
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

# The policy the program serves with this page, and the bytes of every script the page has loaded
# (its <script> elements and the modules they import), fetched back through the program's scheme.
SERVED_PAGE_AND_SCRIPTS = """
const done = arguments[0];
const base64 = buffer => {
  const bytes = new Uint8Array(buffer);
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
};
(async () => {
  const page = await fetch(location.href, {cache: 'no-store'});
  const urls = new Set([...document.scripts].map(s => s.src).filter(Boolean));
  for (const entry of performance.getEntriesByType('resource'))
    if (new URL(entry.name).pathname.endsWith('.js')) urls.add(entry.name);
  const scripts = {};
  for (const url of urls)
    scripts[url] = base64(await (await fetch(url, {cache: 'no-store'})).arrayBuffer());
  return {status: page.status, policy: page.headers.get('Content-Security-Policy'), scripts};
})().then(done, e => done({error: String(e)}));
"""


def directive_sources(policy: str, name: str) -> list[str]:
    for directive in policy.split(";"):
        parts = directive.split()
        if parts and parts[0].lower() == name:
            return parts[1:]
    return []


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

    def test_served_policy_holds_the_hash_of_every_script_the_page_loads(self):
        served = self.app.session.execute_async(SERVED_PAGE_AND_SCRIPTS)
        self.assertNotIn("error", served, served)
        self.assertEqual(served["status"], 200)
        self.assertTrue(served["policy"], "the page is served without a Content-Security-Policy")
        sources = directive_sources(served["policy"], "script-src")
        self.assertIn("'self'", sources, served["policy"])
        loaded = {url: base64.b64decode(text) for url, text in served["scripts"].items()}
        self.assertTrue(any(url.startswith(ORIGIN + "/assets/") for url in loaded), sorted(loaded))
        for url, body in loaded.items():
            digest = base64.b64encode(hashlib.sha256(body).digest()).decode()
            self.assertIn(f"'sha256-{digest}'", sources, url)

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
