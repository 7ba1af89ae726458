"""A picture on the clipboard in the real program: another X client offers a PNG, the main window
previews it and enables the image actions; "capture-complete" then stores one screenshot row."""

import json
import struct
import subprocess
import tempfile
import time
import zlib

import webdriver as wd
from support import AppTestCase

WIDTH, HEIGHT = 48, 32

_STATE = """
const img = document.querySelector('.clipboardPicture img');
return {
  picture: img ? img.getAttribute('src').slice(0, 22) : null,
  imageActions: [...document.querySelectorAll('.imageActionRow .actionChip')]
    .map((b) => [b.dataset.actionId, b.disabled]),
  status: document.querySelector('.footerStatus')?.textContent ?? null,
};
"""


def png(width: int, height: int) -> bytes:
    """A valid RGB PNG with a gradient, so it is not mistaken for an empty image."""
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(v for x in range(width) for v in (x * 5 % 256, y * 7 % 256, 128))
                    for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def xclip_copy_png(data: bytes):
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        f.write(data)
        f.flush()
        # xclip's server keeps serving after the foreground process exits.
        subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", f.name], check=True,
                       timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class ClipboardImageTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The data directory is shared with earlier modules: choose a provider that needs no key
        # (Ollama with a model it knows of).
        session = cls.app.session
        session.switch_to(cls.app.main_handle)
        stored = session.execute("return localStorage.getItem('parvelin:settings')")
        settings = dict(json.loads(stored) if stored else {}, provider="ollama", historyEnabled=True)
        session.execute("localStorage.setItem('parvelin:settings', arguments[0])", json.dumps(settings))
        session.execute("localStorage.setItem('parvelin:ollama-models', '[\"llava:latest\"]')")
        session.navigate(session.url())
        cls.app.wait_bridge()

    def setUp(self):
        self.switch("main")
        self.assertIsNone(self.app.invoke("clear_history"))
        self.addCleanup(lambda: self.app.invoke("clear_history"))
        xclip_copy_png(png(WIDTH, HEIGHT))
        wd.wait_for(lambda: self.app.invoke("has_clipboard_image"), 5, what="the PNG on the clipboard")

    def state(self):
        return self.app.session.execute(_STATE)

    def test_a_png_from_another_client_is_previewed_and_enables_the_image_actions(self):
        s = wd.wait_for(lambda: (s := self.state())["picture"] and all(not off for _, off in s["imageActions"])
                        and s, 5, 0.1, what="the clipboard preview and the image actions enabled")
        self.assertEqual(s["picture"], "data:image/png;base64,")
        self.assertEqual(s["imageActions"], [["extract_text", False], ["describe_image", False],
                                             ["summarize_screenshot", False]])

    def test_capture_complete_stores_exactly_one_screenshot(self):
        self.app.session.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__PARVELIN__.emit('capture-complete', {width: arguments[0], height: arguments[1]})"
            ".then(() => done(null), (e) => done(String(e)));", WIDTH, HEIGHT)
        rows = wd.wait_for(lambda: self.app.invoke("list_history", {"limit": 10}), 5, 0.1,
                           what="the screenshot row")
        time.sleep(2)  # a poll tick or a second save would show by now
        rows = self.app.invoke("list_history", {"limit": 10})
        self.assertEqual([(r["kind"], r["width"], r["height"]) for r in rows], [("image", WIDTH, HEIGHT)])
        self.assertEqual(self.state()["status"],
                         f"Screenshot captured ({WIDTH} × {HEIGHT}). Choose an image action.")


if __name__ == "__main__":
    import unittest
    unittest.main()
