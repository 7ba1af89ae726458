"""Copies made the ways real applications make them reach the history through the main page's own
poll, and stay on the clipboard for other applications to paste: owners that answer late once,
owners that exit, owners that answer a single request, owners that keep taking the clipboard
again, a silent owner followed by a normal one, and a GTK application that hands its clipboard to
the clipboard manager on exit. What is stored is read from the database, read-only; what can be
pasted is what xclip reads."""

import os
import sqlite3
import subprocess
import tempfile
import time
import unittest
import uuid

import webdriver as wd
from support import AppTestCase, in_desktop

FIXTURES = os.path.dirname(wd.app_binary())
# The poll's tick is 1.5 s; an owner that misses a read is asked again 2 s later.
STORED_WITHIN = 9.0


def start(argv: list[str]) -> subprocess.Popen:
    """A clipboard fixture, once it owns the clipboard."""
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    ready = proc.stdout.readline().strip() == b"ready"
    proc.stdout.close()
    if not ready:
        wd.end_process(proc, group=False)
        raise AssertionError(f"{argv[0]} did not take the clipboard")
    return proc


def paste(target: str = "UTF8_STRING") -> bytes | None:
    """What another application pastes: xclip's read of the clipboard, or None when it fails."""
    run = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", target],
                         capture_output=True, timeout=10)
    return run.stdout if run.returncode == 0 else None


class CopiersTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        # A data directory of its own: the history starts empty and stays with this class.
        data = tempfile.TemporaryDirectory()
        cls.addClassCleanup(data.cleanup)
        if not in_desktop():
            raise unittest.SkipTest("run inside scripts/test-desktop.sh")
        cls.db_path = os.path.join(data.name, "app.parvelin.desktop", "parvelin.sqlite3")
        cls.app = wd.App.launch(env=dict(os.environ, XDG_DATA_HOME=data.name))
        cls.handles = cls.app.handles_by_url()
        cls.x = None

    def setUp(self):
        self.procs: list[subprocess.Popen] = []
        self.addCleanup(lambda: [wd.end_process(p, group=False) for p in self.procs])

    def copier(self, *options: str) -> subprocess.Popen:
        proc = start([os.path.join(FIXTURES, "copier"), *options])
        self.procs.append(proc)
        return proc

    def rows(self, text: str) -> int:
        if not os.path.exists(self.db_path):
            return 0
        db = sqlite3.connect(f"file:{self.db_path}?mode=ro", uri=True, timeout=5)
        try:
            return db.execute("SELECT COUNT(*) FROM clipboard_history WHERE text = ?", (text,)).fetchone()[0]
        except sqlite3.OperationalError:  # the table is not made yet
            return 0
        finally:
            db.close()

    def assertStoredOnce(self, text: str):
        wd.wait_for(lambda: self.rows(text) > 0, STORED_WITHIN, 0.1, what=f"{text!r} in the history")
        time.sleep(3.5)  # two more ticks: a copy is stored once
        self.assertEqual(self.rows(text), 1)

    def test_each_copier_is_stored_and_can_still_be_pasted(self):
        # (behaviour, copier options, whether the copier exits by itself)
        cases = [
            ("answers its first request 300 ms late", ["--late", "300"], False),
            ("answers its first request 1200 ms late", ["--late", "1200"], False),
            ("answers its first request 2500 ms late", ["--late", "2500"], False),
            ("exits 300 ms after copying", ["--exit-after", "300"], True),
            ("exits after its first request", ["--requests", "1"], True),
            ("takes the clipboard again every 20 ms", ["--reown", "20"], False),
        ]
        for behaviour, options, exits in cases:
            with self.subTest(behaviour):
                text = f"a copier that {behaviour} {uuid.uuid4().hex[:8]}"
                proc = self.copier(*options, text)
                if exits:
                    self.assertEqual(proc.wait(timeout=10), 0)
                self.assertStoredOnce(text)
                self.assertEqual(paste(), text.encode())

    def test_a_silent_owner_followed_by_a_normal_one(self):
        self.procs.append(wd.start_silent_owner())
        time.sleep(1.0)  # the new owner is asked, and does not answer
        text = f"copied after a silent owner {uuid.uuid4().hex[:8]}"
        self.copier(text)
        self.assertStoredOnce(text)
        self.assertEqual(paste(), text.encode())

    def test_a_gtk_application_hands_its_copy_over_on_exit(self):
        text = f"copied in a GTK application that then quits {uuid.uuid4().hex[:8]}"
        png = os.urandom(40_000)
        with tempfile.TemporaryDirectory() as files:
            text_file, png_file = os.path.join(files, "text"), os.path.join(files, "png")
            with open(text_file, "w", encoding="utf-8") as f:
                f.write(text)
            with open(png_file, "wb") as f:
                f.write(png)
            started = time.monotonic()
            proc = start([os.path.join(FIXTURES, "clip_owner"), "--exit-after", "300",
                          f"UTF8_STRING={text_file}", f"image/png={png_file}"])
            self.procs.append(proc)
            self.assertEqual(proc.wait(timeout=15), 0)
        # GTK waits for the clipboard manager's answer before it exits, 10 s when none comes.
        self.assertLess(time.monotonic() - started, 5.0, "the hand-over was answered")
        self.assertStoredOnce(text)
        self.assertEqual(paste(), text.encode())
        self.assertEqual(paste("image/png"), png)


if __name__ == "__main__":
    unittest.main()
