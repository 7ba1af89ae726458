"""The page's Content-Security-Policy, the refusal of navigation outside parvelin://localhost,
calls from subframes and hostile page messages."""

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

# Posts a call from an about:blank subframe of the page: through the frame's own message handler
# (the route that used to be answered as if it came from the page) and through the bridge's call
# event dispatched on the frame's window. Answers "absent", "refused: ...", "answered: ..." or
# "no answer".
SUBFRAME_CALL = r"""
const [route, done] = arguments;
const frame = document.createElement('iframe');
document.body.appendChild(frame);
const w = frame.contentWindow;
const message = JSON.stringify({command: 'get_platform', args: {}});
let finished = false;
const finish = result => { if (finished) return; finished = true; frame.remove(); done(result); };
if (route === 'handler') {
  const handler = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.parvelin;
  if (!handler) { finish('absent'); return; }
  handler.postMessage(message).then(v => finish('answered: ' + v), e => finish('refused: ' + e));
} else {
  w.addEventListener('parvelin:reply', e => finish('answered: ' + e.detail));
  const taken = !w.dispatchEvent(new w.CustomEvent('parvelin:call',
      {detail: 'e2e\n' + message, cancelable: true}));
  if (taken) setTimeout(() => finish('no answer'), 1000); else finish('absent');
}
"""

# A raw call whose `payload` argument nests `levels` deep, posted as the bridge posts it: the
# JSON text travels as it is (JSON.stringify in the page would give up long before this depth).
DEEP_CALL = r"""
const [command, levels, arrays, done] = arguments;
const open = arrays ? '[' : '{"a":', close = arrays ? ']' : '}';
const text = '{"command":' + JSON.stringify(command) + ',"args":{"event":"e2e-deep","payload":'
    + open.repeat(levels) + '1' + close.repeat(levels) + '}}';
const onReply = e => {
  if (!e.detail.startsWith('e2e-deep\n')) return;
  window.removeEventListener('parvelin:reply', onReply);
  done(e.detail.slice('e2e-deep\n'.length));
};
window.addEventListener('parvelin:reply', onReply);
window.dispatchEvent(new CustomEvent('parvelin:call', {detail: 'e2e-deep\n' + text, cancelable: true}));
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

    def test_subframe_gets_no_answer_and_the_page_still_does(self):
        for route in ("handler", "event"):
            with self.subTest(route=route):
                result = self.app.session.execute_async(SUBFRAME_CALL, route)
                self.assertTrue(result in ("absent", "no answer") or result.startswith("refused: "),
                                result)
        self.assertStillOurPage()

    def test_deeply_nested_message_is_refused_and_the_program_keeps_answering(self):
        # Deep enough to overflow the stack when the emitted payload is serialised, or when a
        # task's arguments are copied.
        for command, levels in (("plugin:event|emit", 60000), ("run_ai_action", 150000)):
            for arrays in (False, True):
                with self.subTest(command=command, arrays=arrays):
                    reply = self.app.session.execute_async(DEEP_CALL, command, levels, arrays)
                    self.assertEqual(reply, "error\ninvalid message: nested deeper than 512 levels")
        self.assertTrue(self.app.running())
        self.assertStillOurPage()


if __name__ == "__main__":
    unittest.main()
