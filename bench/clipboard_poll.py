"""The main page's clipboard poll in the real program (run inside the test desktop):

    scripts/test-desktop.sh /usr/bin/python3 bench/clipboard_poll.py

- pace: the intervals between the page's poll reads (read_clipboard_snapshot) with the main window
  shown and hidden, median and 90th percentile; the page's timer is 1,500 ms;
- responsiveness: the round trip of a cheap command (get_platform) sent from the page every 20 ms
  for 6 s, p50/p99/max, with no copier (the baseline) and while each kind of copier copies (the
  copier starts 0.5 s into the run): late first answers, owners that exit, that answer a single
  request, that take the clipboard again every 20 ms, a silent owner followed by a normal one.
Prints figures; asserts nothing.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import webdriver as wd  # noqa: E402
import x11  # noqa: E402

FIXTURES = os.path.dirname(wd.app_binary())
PACE_S = 15.0

# Records when the page asks for the clipboard: every call crosses as a "parvelin:call" event.
_WATCH_POLL = """
if (!window.__pollTimes) {
  window.__pollTimes = [];
  window.addEventListener('parvelin:call', (e) => {
    if (String(e.detail).includes('"command":"read_clipboard_snapshot"')) window.__pollTimes.push(performance.now());
  });
}
window.__pollTimes.length = 0;
return true;
"""
_POLL_TIMES = "return window.__pollTimes.slice();"

_ROUND_TRIPS = """
const [seconds, done] = arguments;
const times = [];
const end = performance.now() + seconds * 1000;
const pause = () => new Promise((r) => setTimeout(r, 20));
(async () => {
  while (performance.now() < end) {
    const t = performance.now();
    await window.__PARVELIN__.invoke('get_platform', {});
    times.push(performance.now() - t);
    await pause();
  }
  done(times);
})();
"""

COPIERS = [
    ("no copier (baseline)", None),
    ("first answer 300 ms late", ["--late", "300"]),
    ("first answer 1200 ms late", ["--late", "1200"]),
    ("first answer 2500 ms late", ["--late", "2500"]),
    ("exits 300 ms after copying", ["--exit-after", "300"]),
    ("exits after its first request", ["--requests", "1"]),
    ("takes the clipboard again every 20 ms", ["--reown", "20"]),
    ("never answers", ["--silent"]),
]


def intervals(times):
    return [b - a for a, b in zip(times, times[1:])]


def describe(values):
    values = sorted(values)
    if not values:
        return "no samples"
    p = lambda q: values[min(len(values) - 1, int(q * len(values)))]  # noqa: E731
    return f"median {statistics.median(values):7.1f} ms, p90 {p(0.9):7.1f} ms ({len(values)} ticks)"


def pace(app, x, s):
    s.execute(_WATCH_POLL)
    time.sleep(PACE_S)
    shown = intervals(s.execute(_POLL_TIMES))
    main = x.find(app.pid, "Tolmar Parvelin")
    x.request_close(main)  # the close button takes the main window off the screen
    wd.wait_for(lambda: not x.viewable(main), 5, what="the main window to hide")
    s.execute(_WATCH_POLL)
    time.sleep(PACE_S)
    hidden = intervals(s.execute(_POLL_TIMES))
    print(f"poll pace, shown:  {describe(shown)}")
    print(f"poll pace, hidden: {describe(hidden)}")


def responsiveness(s):
    s.execute_async(_ROUND_TRIPS, 2.0, timeout=30)  # the page warms up first
    baseline = None
    for salt, (name, options) in enumerate(COPIERS):
        procs = []
        result = {}

        def run():
            result["times"] = s.execute_async(_ROUND_TRIPS, 6.0, timeout=30)

        worker = threading.Thread(target=run)
        worker.start()
        time.sleep(0.5)
        if options is not None:
            text = f"bench copy {salt}: {name}"
            if name == "never answers":
                procs.append(subprocess.Popen([os.path.join(FIXTURES, "copier"), *options, text],
                                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                time.sleep(1.5)
                options, text = [], text + ", then a normal owner"
            procs.append(subprocess.Popen([os.path.join(FIXTURES, "copier"), *options, text],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        worker.join()
        for p in procs:
            wd.end_process(p, group=False)
        times = sorted(result.get("times", []))
        if not times:
            print(f"{name:>40}: no samples")
            continue
        p99 = times[min(len(times) - 1, int(0.99 * len(times)))]
        if baseline is None:
            baseline = p99
        print(f"{name:>40}: round trip p50 {statistics.median(times):6.2f} ms, p99 {p99:6.2f} ms "
              f"({p99 / baseline:4.1f}x baseline), max {times[-1]:7.2f} ms, {len(times)} calls")


def main():
    data = tempfile.TemporaryDirectory()
    app = wd.App.launch(env=dict(os.environ, XDG_DATA_HOME=data.name))
    x = x11.X()
    s = app.session
    try:
        s.switch_to(app.main_handle)
        responsiveness(s)
        pace(app, x, s)
    finally:
        app.close()
        x.close()
        data.cleanup()


if __name__ == "__main__":
    main()
