"""Large clipboard texts in the real program (run inside the test desktop):

    scripts/test-desktop.sh /usr/bin/python3 bench/large_clipboard.py

For a small text (the baseline) and for 1, 5 and 10 MB copied by another X client (xclip):
- arrival: the longest page task from the copy until the input box shows it, and that wall time;
- held: the longest page task while the text stays on the clipboard for 10 s (the poll runs);
- idle CPU: the program's processes (core and web processes) over 10 s with the text still on the
  clipboard, in per cent of one core, with nothing measuring inside the page.
The longest task is read from a 10 ms interval timer in the page: its largest lateness.
Prints figures; asserts nothing.
"""

import os
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import webdriver as wd  # noqa: E402

HELD_S = 10.0
CPU_S = 10.0
SIZES = [("small text", 40), ("1 MB", 1_000_000), ("5 MB", 5_000_000), ("10 MB", 10_000_000)]
# The page measures the poll's read itself, the same way, for the largest size.
_READ = """
const cb = arguments[arguments.length - 1];
const t = performance.now();
window.__PARVELIN__.invoke('read_clipboard_snapshot').then((s) => cb([performance.now() - t, s.text.length]));
"""

_START_TIMER = """
window.__late = 0;
let last = performance.now();
window.__timer = setInterval(() => {
  const now = performance.now();
  window.__late = Math.max(window.__late, now - last - 10);
  last = now;
}, 10);
"""
_STOP_TIMER = "clearInterval(window.__timer); return window.__late;"
_TAKE_LATE = "const late = window.__late; window.__late = 0; return late;"
_SHOWN = """
const [want, label] = arguments;
const note = document.querySelector('.largeInput');
if (want > 100000) return note !== null && note.textContent.includes(`(${label})`);
const box = document.querySelector('textarea.inputText');
return box !== null && box.value.length === want;
"""


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime + stime
        except (OSError, IndexError, ValueError):
            pass
    return total


def text_of(size: int, salt: int) -> bytes:
    line = f"copy {salt}: the quarterly numbers, the meeting notes and the release plan.\n".encode()
    return (line * (size // len(line) + 1))[:size]


def main():
    app = wd.App.launch()
    s = app.session
    hz = os.sysconf("SC_CLK_TCK")
    try:
        s.switch_to(app.main_handle)
        procs = [app.pid] + wd.descendants(app.pid)
        for salt, (name, size) in enumerate(SIZES):
            s.execute(_START_TIMER)
            start = time.monotonic()
            subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text_of(size, salt), check=True)
            wd.wait_for(lambda: s.execute(_SHOWN, size, name), 120, 0.2, what=f"the {name} in the input")
            arrival_s = time.monotonic() - start
            arrival = s.execute(_TAKE_LATE)
            time.sleep(HELD_S)
            held = s.execute(_STOP_TIMER)
            before = cpu_ticks(procs)
            time.sleep(CPU_S)
            cpu = (cpu_ticks(procs) - before) / hz / CPU_S * 100
            print(f"{name:>10}: arrival {arrival_s:5.2f} s, longest task {arrival:7.1f} ms; "
                  f"held {HELD_S:.0f} s, longest task {held:7.1f} ms; idle CPU {cpu:5.2f} % "
                  f"({len(procs)} processes)")
        read_ms, length = s.execute_async(_READ)
        print(f"one full read_clipboard_snapshot of {length} characters from the page: {read_ms:.0f} ms")
        app.invoke("write_clipboard", {"text": ""})
    finally:
        app.close()


if __name__ == "__main__":
    main()
