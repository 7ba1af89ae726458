"""`scripts/run.sh` without a display, as a new user runs it: it starts the program in a virtual
desktop, writes a valid screenshot of the main window, keeps running, and ends cleanly on Ctrl+C.

Run from the repository root with the system interpreter (the program is PARVELIN_BIN, by default
build/parvelin):  /usr/bin/python3 -m unittest -v tests/scripts/run_test.py
"""

import os
import re
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BIN = os.path.abspath(os.environ.get("PARVELIN_BIN", os.path.join(ROOT, "build", "parvelin")))
SCREENSHOT = os.path.join(os.path.dirname(BIN), "run-screenshot.png")
STARTED = "Press Ctrl+C to stop."


def read_png(data: bytes):
    """Width, height and rows of an 8-bit RGB(A) PNG, checking every chunk's CRC, the zlib stream
    and the unfiltered size; raises ValueError on anything a strict reader refuses."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        raise ValueError("no PNG signature")
    at, chunks = 8, []
    while at < len(data):
        if at + 12 > len(data):
            raise ValueError("truncated chunk header at %d" % at)
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length or at + 12 + length > len(data):
            raise ValueError("truncated %r chunk" % kind)
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise ValueError("%r chunk: CRC error" % kind)
        chunks.append((kind, body))
        at += 12 + length
    kinds = [k for k, _ in chunks]
    if not kinds or kinds[0] != b"IHDR" or kinds[-1] != b"IEND" or kinds.count(b"IEND") != 1:
        raise ValueError("chunk order %r" % kinds)
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0 or not width or not height:
        raise ValueError("unexpected IHDR %r" % ((width, height, depth, colour, interlace),))
    raw = zlib.decompress(b"".join(b for k, b in chunks if k == b"IDAT"))  # checks Adler-32
    stride = width * channels
    if len(raw) != height * (stride + 1):
        raise ValueError("%d bytes of image data, want %d" % (len(raw), height * (stride + 1)))
    rows, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        if kind > 4:
            raise ValueError("row %d: filter %d" % (y, kind))
        for x in range(stride):
            a = row[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1:
                row[x] = (row[x] + a) & 255
            elif kind == 2:
                row[x] = (row[x] + b) & 255
            elif kind == 3:
                row[x] = (row[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[x] = (row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(row))
        previous = row
    return width, height, channels, rows


def desktop_processes(scratch: str) -> list[int]:
    """Live processes started inside the desktop whose scratch dir is `scratch`."""
    marker = ("TEST_DESKTOP_DIR=" + scratch).encode()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/stat" % name) as f:
                if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                    found.append(int(name))
        except OSError:
            pass
    return found


def default_sigint():
    # Started from a background job, this process may ignore SIGINT, and a shell cannot trap a
    # signal ignored on entry: give the script the terminal's default.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


class RunWithoutDisplay(unittest.TestCase):
    def test_starts_writes_a_screenshot_and_stops_on_ctrl_c(self):
        self.assertTrue(os.access(BIN, os.X_OK), BIN)
        # Without the knob that keeps a desktop's files: their removal is checked.
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "PARVELIN_KEEP_DESKTOP")}
        env["PARVELIN_BIN"] = BIN
        if os.path.exists(SCREENSHOT):
            os.remove(SCREENSHOT)
        with tempfile.TemporaryFile() as log:
            # Its own process group, like a terminal's foreground job, so Ctrl+C goes to all of it.
            run = subprocess.Popen([os.path.join(ROOT, "scripts", "run.sh")], env=env,
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True, preexec_fn=default_sigint)

            def output() -> str:
                log.seek(0)
                return log.read().decode(errors="replace")

            try:
                deadline = time.monotonic() + 90
                while STARTED not in output() and run.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.2)
                self.assertIn(STARTED, output(), "status %s" % run.poll())
                time.sleep(2)
                self.assertIsNone(run.poll(), "it must keep running:\n" + output())
                os.killpg(run.pid, signal.SIGINT)
                status = run.wait(30)
            finally:
                if run.poll() is None:
                    os.killpg(run.pid, signal.SIGKILL)
                    run.wait()
            text = output()

        self.assertIn("Screenshot of the main window: " + SCREENSHOT, text)
        with open(SCREENSHOT, "rb") as f:
            width, height, channels, rows = read_png(f.read())
        self.assertGreaterEqual((width, height), (400, 300), "a window's size")
        # The page painted something: a blank view is one colour throughout.
        colours = {row[x:x + 3] for row in rows[::8] for x in range(0, len(row), channels * 8)}
        self.assertGreater(len(colours), 2)

        self.assertEqual(status, 128 + signal.SIGINT, text)
        scratch = re.search(r"dir=(\S+)", text)
        self.assertIsNotNone(scratch, text)
        self.assertFalse(os.path.exists(scratch.group(1)), "the desktop's files are removed")
        self.assertEqual(desktop_processes(scratch.group(1)), [], "nothing of it keeps running")
        self.assertNotIn("stray process", text)


if __name__ == "__main__":
    unittest.main()
