"""The main thread while a screenshot is stored, in the real program (run inside the test desktop):

    scripts/test-desktop.sh /usr/bin/python3 bench/screenshot_store.py

Another client offers a 2560x1440 PNG on the clipboard; the page calls save_screenshot_history
and, meanwhile, get_platform one call after the other. A get_platform round trip covers the
longest main-thread task it waited behind, so the longest one during the save stands for the
longest main-thread task (goal < 50 ms). The save's own round trip is printed beside it.
"""

import os
import random
import statistics
import struct
import subprocess
import sys
import tempfile
import zlib

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import webdriver as wd  # noqa: E402

WIDTH, HEIGHT = 2560, 1440
RUNS = 6

# Saves once while get_platform runs one call after the other; resolves with both figures.
_SAVE_WHILE_PINGING = """
const [seed, done] = arguments;
const trips = [];
let saving = true;
const ping = () => {
  if (!saving) return;
  const t = performance.now();
  window.__PARVELIN__.invoke('get_platform').then(() => { trips.push(performance.now() - t); ping(); });
};
ping();
const t = performance.now();
window.__PARVELIN__.invoke('save_screenshot_history', { maxItems: 20, avoidDuplicates: false }).then(
  (r) => { saving = false; done({ save: performance.now() - t, trips, kept: r.kept }); },
  (e) => { saving = false; done({ save: -1, trips, error: String(e) }); });
"""


def screenshot_png(seed: int) -> bytes:
    """A screen-like image: flat panels, gradients and text-like noise."""
    rng = random.Random(seed)
    rows = []
    for y in range(HEIGHT):
        band = (y // 90) % 4
        row = bytearray(b"\x00")  # filter: none
        for x0 in range(0, WIDTH, 64):
            if band == 0:
                px = bytes((240, 240, 240)) * 64
            elif band == 1:
                px = b"".join(bytes(((x0 + i) * 255 // WIDTH, y * 255 // HEIGHT, 128)) for i in range(64))
            else:
                px = bytes(rng.choice((20, 240)) for _ in range(64 * 3))
            row += px
        rows.append(bytes(row))
    raw = zlib.compress(b"".join(rows), 6)

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")


def summary(values):
    values = sorted(values)
    return f"median {statistics.median(values):.1f} ms, max {values[-1]:.1f} ms (n={len(values)})"


def main():
    app = wd.App.launch()
    s = app.session
    owner = None
    try:
        s.switch_to(app.main_handle)
        app.wait_bridge()
        app.invoke("clear_history")
        longest, saves = [], []
        with tempfile.TemporaryDirectory() as tmp:
            for run in range(RUNS):
                path = os.path.join(tmp, f"shot{run}.png")
                with open(path, "wb") as f:
                    f.write(screenshot_png(run))
                wd.end_process(owner, group=False)
                owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", path],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                owner.wait(10)
                r = s.execute_async(_SAVE_WHILE_PINGING, run, timeout=120)
                if r["save"] < 0 or not r.get("kept"):
                    raise AssertionError(f"save_screenshot_history failed: {r}")
                saves.append(r["save"])
                longest.append(max(r["trips"]) if r["trips"] else r["save"])
        print(f"screenshot {WIDTH}x{HEIGHT}, save_screenshot_history round trip: {summary(saves)}")
        print(f"longest get_platform round trip during the save (main-thread task, goal < 50 ms): "
              f"{summary(longest)}")
    finally:
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], check=False)
        app.close()


if __name__ == "__main__":
    main()
