"""The inline palette opened on a large selection, in the real program (run inside the test desktop):

    scripts/test-desktop.sh /usr/bin/python3 bench/large_selection.py

For a short selection (the baseline) and for 10 MB, the palette is opened through
inline_overlay_swap_to_palette with a text built in the overlay's page; meanwhile the main page
times a cheap command (get_platform) over and over for 8 s:
- open: until the palette shows the text's box (short) or its size notice (10 MB);
- round trip: median and longest of the main page's cheap command, and the longest against the
  baseline's;
- web process: resident size of the program's web process(es) before, at its largest while the
  palette is open, and 10 s after the palette was hidden.
Prints figures; asserts nothing.
"""

import os
import statistics
import sys
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import webdriver as wd  # noqa: E402

TRIPS_S = 8.0
SETTLE_S = 10.0
CASES = [("short", 4), ("10 MB", 2_000_000)]  # words of 5 characters

# Opens the palette and notes, from the page's own clock, when its text box or size notice shows.
_OPEN = """
const [words] = arguments;
window.__benchShownMs = null;
const selection = 'word '.repeat(words);
const start = performance.now();
const watch = setInterval(() => {
  if (document.querySelector('.inlinePalette [role="note"]') ||
      document.querySelector('textarea.inlineText')) {
    window.__benchShownMs = performance.now() - start;
    clearInterval(watch);
  }
}, 10);
window.__PARVELIN__.invoke('inline_overlay_swap_to_palette', {selection, icon: 'sparkles'});
return selection.length;
"""
_SHOWN = "return window.__benchShownMs;"


def web_processes(pid: int) -> list[int]:
    out = []
    for child in wd.descendants(pid):
        try:
            with open(f"/proc/{child}/comm") as f:
                if f.read().startswith("WebKitWebProc"):
                    out.append(child)
        except OSError:
            pass
    return out


def resident_mb(pids: list[int]) -> float:
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


class Sampler:
    """The largest resident size of the given processes, sampled every 50 ms until stopped."""

    def __init__(self, pids):
        self.pids, self.peak, self.done = pids, resident_mb(pids), False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done:
            self.peak = max(self.peak, resident_mb(self.pids))
            time.sleep(0.05)

    def stop(self) -> float:
        self.done = True
        self.thread.join()
        return self.peak


def main():
    app = wd.App.launch()
    s = app.session
    try:
        handles = app.handles_by_url()
        overlay = next(h for url, h in handles.items() if "window=overlay" in url)
        webs = web_processes(app.pid)
        baseline_max = None
        for name, words in CASES:
            before = resident_mb(webs)
            sampler = Sampler(webs)
            s.switch_to(overlay)
            s.execute(_OPEN, words)
            s.switch_to(app.main_handle)
            trips = []
            end = time.monotonic() + TRIPS_S
            while time.monotonic() < end:
                t = time.monotonic()
                app.invoke("get_platform", timeout=300)
                trips.append((time.monotonic() - t) * 1000)
                time.sleep(0.05)
            s.switch_to(overlay)
            opened = wd.wait_for(lambda: s.execute(_SHOWN), 300, 0.05,
                                 what=f"the palette on the {name} text") / 1000
            peak = sampler.stop()
            app.invoke("inline_overlay_hide")
            s.execute("window.gc && window.gc();")
            time.sleep(SETTLE_S)
            after = resident_mb(webs)
            longest = max(trips)
            if baseline_max is None:
                baseline_max = longest
            print(f"{name:>6}: shown within {opened:5.2f} s; main page round trip median "
                  f"{statistics.median(trips):6.1f} ms, longest {longest:7.1f} ms "
                  f"({longest / baseline_max:5.1f}x the short text's); web process "
                  f"{before:6.0f} MB before, {peak:6.0f} MB at most, {after:6.0f} MB "
                  f"{SETTLE_S:.0f} s after hiding ({len(trips)} trips, {len(webs)} web process(es))")
    finally:
        app.close()


if __name__ == "__main__":
    main()
