"""Updates from a loopback channel through the page's facility calls: a check finds the signed
release, download and install report their progress to the page and replace the install target,
a badly signed release leaves it as it was, and a relaunch starts the installed program. Keys and
signatures are made here with libsodium (minisign's formats)."""

import base64
import ctypes
import ctypes.util
import http.server
import json
import os
import platform
import tempfile
import threading
import unittest

import webdriver as wd
from support import in_desktop

_sodium = ctypes.CDLL(ctypes.util.find_library("sodium") or "libsodium.so.23")
assert _sodium.sodium_init() >= 0


def _sign(message: bytes, secret: bytes) -> bytes:
    sig = ctypes.create_string_buffer(64)
    _sodium.crypto_sign_detached(sig, None, message, ctypes.c_ulonglong(len(message)), secret)
    return sig.raw


class MinisignKey:
    def __init__(self):
        self.pk = ctypes.create_string_buffer(32)
        self.sk = ctypes.create_string_buffer(64)
        _sodium.crypto_sign_keypair(self.pk, self.sk)
        self.id = os.urandom(8)

    def public_file(self) -> str:
        return ("untrusted comment: minisign public key\n"
                + base64.b64encode(b"Ed" + self.id + self.pk.raw).decode() + "\n")

    def sign(self, data: bytes) -> str:
        digest = ctypes.create_string_buffer(64)
        _sodium.crypto_generichash(digest, 64, data, ctypes.c_ulonglong(len(data)), None, 0)
        sig = _sign(digest.raw, self.sk.raw)
        comment = "timestamp:1765900000\tfile:parvelin"
        return ("untrusted comment: signature from minisign secret key\n"
                + base64.b64encode(b"ED" + self.id + sig).decode()
                + "\ntrusted comment: " + comment + "\n"
                + base64.b64encode(_sign(sig + comment.encode(), self.sk.raw)).decode() + "\n")


class Channel(http.server.ThreadingHTTPServer):
    """latest.json and one bundle, with the number of bundle requests."""

    def __init__(self):
        self.manifest = b"{}"
        self.bundle = b""
        self.bundle_gets = 0
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/parvelin/latest.json":
                    body, kind = server.manifest, "application/json"
                elif self.path == "/bundle":
                    server.bundle_gets += 1
                    body, kind = server.bundle, "application/octet-stream"
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, path: str) -> str:
        return f"http://127.0.0.1:{self.server_address[1]}{path}"

    def publish(self, version: str, bundle: bytes, signature: str):
        self.bundle = bundle
        self.manifest = json.dumps({
            "version": version,
            "notes": "Faster history",
            "platforms": {f"linux-{platform.machine()}": {"url": self.url("/bundle"),
                                                          "signature": signature}},
        }).encode()


COLLECT_PROGRESS = """
const done = arguments[0];
window.__updateEvents = [];
window.__PARVELIN__.listen('updater-download-progress', p => window.__updateEvents.push(p))
  .then(() => done(true), e => done(String(e)));
"""


class UpdateTest(unittest.TestCase):
    def setUp(self):
        if not in_desktop():
            raise unittest.SkipTest("run inside scripts/test-desktop.sh")
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.channel = Channel()
        self.addCleanup(self.channel.server_close)
        self.addCleanup(self.channel.shutdown)
        self.key = MinisignKey()
        self.target = os.path.join(tmp.name, "install", "parvelin")
        os.makedirs(os.path.dirname(self.target))
        with open(self.target, "wb") as f:
            f.write(b"old program")
        os.chmod(self.target, 0o755)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp.name, "data"), XDG_RUNTIME_DIR=tmp.name,
                   PARVELIN_UPDATE_ENDPOINT=self.channel.url("/parvelin/latest.json"),
                   PARVELIN_UPDATE_PUBKEY=self.key.public_file(),
                   PARVELIN_UPDATE_INSTALL_PATH=self.target)
        self.app = wd.App.launch(attach=True, env=env)
        self.addCleanup(self.app.close)
        self.app.session.switch_to(self.app.main_handle)

    def installed(self) -> bytes:
        with open(self.target, "rb") as f:
            return f.read()

    def test_signed_release_is_installed_and_relaunched(self):
        # The release is this very program, so the relaunch can show that the new file runs.
        with open(wd.app_binary(), "rb") as f:
            bundle = f.read()
        self.channel.publish("99.0.0", bundle, self.key.sign(bundle))
        self.assertIs(self.app.session.execute_async(COLLECT_PROGRESS), True)

        found = self.app.invoke("plugin:updater|check")
        self.assertEqual(found["version"], "99.0.0")
        self.assertEqual(found["currentVersion"], "0.9.18")
        self.assertEqual(found["body"], "Faster history")
        self.assertIsNone(self.app.invoke("plugin:updater|download_and_install", {"rid": found["rid"]},
                                          timeout=120))
        self.assertEqual(self.installed(), bundle)
        self.assertTrue(os.access(self.target, os.X_OK))
        events = wd.wait_for(lambda: (lambda e: e if e and e[-1].get("event") == "Finished" else None)(
            self.app.session.execute("return window.__updateEvents;")), 10, what="the Finished event")
        self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": len(bundle)}})
        chunks = events[1:-1]
        self.assertTrue(chunks and all(e["event"] == "Progress" for e in chunks), events[:3])
        self.assertEqual(sum(e["data"]["chunkLength"] for e in chunks), len(bundle))
        self.assertIsNone(self.app.invoke("plugin:resources|close", {"rid": found["rid"]}))

        try:
            self.app.session.execute(
                "setTimeout(() => window.__PARVELIN__.invoke('plugin:process|restart', {})"
                ".catch(() => {}), 100); return true;")
        except (wd.WebDriverError, OSError):
            pass
        # The same process now runs the installed file.
        wd.wait_for(lambda: os.readlink(f"/proc/{self.app.pid}/exe") == self.target, 20,
                    what="the relaunch into the installed program")
        self.assertIsNone(self.app.proc.poll(), self.app.app_log_tail())

    def test_badly_signed_release_changes_nothing(self):
        bundle = b"\x7fELF new program"
        self.channel.publish("99.0.0", bundle + b"!", self.key.sign(bundle))
        found = self.app.invoke("plugin:updater|check")
        with self.assertRaises(wd.CommandError) as refused:
            self.app.invoke("plugin:updater|download_and_install", {"rid": found["rid"]})
        self.assertIn("does not match", str(refused.exception))
        self.assertEqual(self.installed(), b"old program")
        self.assertEqual(os.listdir(os.path.dirname(self.target)), ["parvelin"])

    def test_no_newer_release_answers_null(self):
        self.assertIs(self.app.invoke("update_channel_configured"), True)
        self.channel.publish("0.9.18", b"same", self.key.sign(b"same"))
        self.assertIsNone(self.app.invoke("plugin:updater|check"))
        self.assertEqual(self.channel.bundle_gets, 0)


if __name__ == "__main__":
    unittest.main()
