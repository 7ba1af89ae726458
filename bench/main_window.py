"""Main-window figures with 500 history rows, in the real program (run inside the test desktop):

    scripts/test-desktop.sh /usr/bin/python3 bench/main_window.py

- keystroke: page work for one character typed into the history search, from the input event
  until the cards show the filtered rows. The page yields through a MessageChannel between
  checks, so only tasks (the scripting and React's deferred render) are counted, not frames.
- open: history switched off and on again: list_history loads the 500 rows and the strip
  renders its cards from nothing; the task that rendered them is the page's work.
- poll: round trip of read_clipboard_snapshot from the page while the clipboard is unchanged
  (what every idle tick costs, IPC included).
- silent owner: get_platform called from the page one after the other for 10 s while another
  client owns the clipboard and never answers (the page's polls keep running); goal p99 < 50 ms.
"""

import json
import os
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import webdriver as wd  # noqa: E402

ROWS = 500
WORDS = ["invoice", "meeting", "review", "draft", "budget", "release", "customer", "holiday", "report",
         "schedule", "design", "migration", "sprint", "roadmap", "contract", "feedback"]

# Resolves with the page time until `done()` holds, yielding to other tasks between checks.
_UNTIL = """
const done = () => (DONE_EXPR);
const callback = arguments[arguments.length - 1];
const channel = new MessageChannel();
const start = performance.now();
ACT_CODE
const sync = performance.now() - start;
let last = performance.now(), rounds = 0;
channel.port1.onmessage = () => {
  const now = performance.now();
  if (done()) callback({ sync, task: now - last, total: now - start });
  else if (++rounds > 20000) callback({ sync, task: -1, total: now - start });
  else { last = now; channel.port2.postMessage(0); }
};
channel.port2.postMessage(0);
"""

_TYPE = """
const field = document.querySelector('.historySearch input');
const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
setter.call(field, window.__benchQuery);
field.dispatchEvent(new Event('input', { bubbles: true }));
"""

_CARDS_MATCH = ("(() => { const q = window.__benchQuery.toLowerCase();"
                " const want = Math.min(20, window.__benchTexts.filter((t) => t.toLowerCase().includes(q)).length);"
                " const got = document.querySelectorAll('.historyCard').length;"
                " return want === 0 ? document.querySelector('.historyNoMatches') !== null : got === want"
                " && document.querySelector('.historyCard .historyPreview').textContent.toLowerCase().includes(q); })()")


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


def until(done: str, act: str) -> str:
    """The page script that runs `act` and measures until the expression `done` holds."""
    return _UNTIL.replace("DONE_EXPR", done).replace("ACT_CODE", act)


def text_for(i: int) -> str:
    w = [WORDS[(i * 7 + k * 3) % len(WORDS)] for k in range(6)]
    return f"Row {i}: {' '.join(w)} notes for the {w[0]} with {i % 13} items and follow-ups."


def summary(values):
    values = sorted(values)
    return (f"median {statistics.median(values):.2f} ms, p95 {values[int(len(values) * 0.95) - 1]:.2f} ms, "
            f"max {values[-1]:.2f} ms (n={len(values)})")


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def main():
    app = wd.App.launch()
    s = app.session
    try:
        s.switch_to(app.main_handle)
        app.invoke("clear_history")
        for i in range(ROWS):
            app.invoke("save_history", {"text": text_for(i), "sensitive": False, "ignoredApps": [],
                                        "maxItems": ROWS, "source": "user"})
        stored = s.execute("return localStorage.getItem('parvelin:settings')")
        settings = dict(json.loads(stored) if stored else {}, maxHistoryItems=ROWS, minCopiedTextLength=0)
        s.execute("localStorage.setItem('parvelin:settings', arguments[0])", json.dumps(settings))
        s.navigate(s.url())
        app.wait_bridge()
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"bench idle clipboard", check=True)
        wd.wait_for(lambda: s.execute("return document.querySelectorAll('.historyCard').length") == 20, 10,
                    what="20 cards")
        s.execute("window.__benchTexts = arguments[0]", [text_for(i) for i in range(ROWS)])

        # open: focus reloads 500 rows; subtract the list_history round trip
        list_rt, opens = [], []
        for _ in range(15):
            list_rt.append(s.execute_async("""
                const cb = arguments[arguments.length - 1]; const t = performance.now();
                window.__PARVELIN__.invoke('list_history', {limit: 500}).then(() => cb(performance.now() - t));"""))
            s.execute("document.querySelector('.historySwitch').click()")  # off: the cards go
            wd.wait_for(lambda: s.execute("return document.querySelectorAll('.historyCard').length") == 0, 5,
                        what="no cards")
            opens.append(s.execute_async(until("document.querySelectorAll('.historyCard').length === 20",
                                               "document.querySelector('.historySwitch').click();")))
        s.execute("document.querySelector('.historySearch input') || document.querySelector("
                  "'.clipboardStripHeader .iconButton').click()")
        wd.wait_for(lambda: s.execute("return !!document.querySelector('.historySearch input')"), 5, what="search")

        keystrokes = []
        for query in ["r", "re", "rev", "revi", "review", "review b", "zz", "", "budget", "budget n", ""] * 3:
            s.execute("window.__benchQuery = arguments[0]", query)
            keystrokes.append(s.execute_async(until(_CARDS_MATCH, _TYPE)))

        polls = []
        for _ in range(40):
            polls.append(s.execute_async("""
                const cb = arguments[arguments.length - 1]; const t = performance.now();
                window.__PARVELIN__.invoke('read_clipboard_snapshot').then(() => cb(performance.now() - t), () => cb(-1));"""))
            time.sleep(0.02)

        owner = wd.start_silent_owner()
        try:
            silent = s.execute_async(_ROUND_TRIPS, "get_platform", 10000, timeout=60)
        finally:
            wd.end_process(owner, group=False)

        rows = s.execute("return document.querySelectorAll('.historyCard').length")
        print(f"rows loaded: {ROWS}, cards shown: {rows}")
        print(f"keystroke, input event handler (urgent render): {summary([k['sync'] for k in keystrokes])}")
        print(f"keystroke, the task that rendered the filtered cards: {summary([k['task'] for k in keystrokes])}")
        print(f"keystroke, scripting = the two above: {summary([k['sync'] + k['task'] for k in keystrokes])}")
        print(f"keystroke, wall time to filtered cards (frames included): {summary([k['total'] for k in keystrokes])}")
        print(f"list_history(500) round trip: {summary(list_rt)}")
        print(f"open, the task that rendered 500 loaded rows as cards: {summary([o['task'] for o in opens])}")
        print(f"open, wall time incl. list_history: {summary([o['total'] for o in opens])}")
        print(f"idle poll, read_clipboard_snapshot round trip: {summary(polls)}")
        print(f"silent clipboard owner, get_platform round trip over 10 s: {summary(silent)}, "
              f"p99 {percentile(silent, 0.99):.2f} ms (goal < 50 ms)")
    finally:
        app.close()


if __name__ == "__main__":
    main()
