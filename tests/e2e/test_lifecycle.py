"""quit_app ends the process with status 0, and what was deleted before it is gone from disk. The
program is our own child here (the driver attaches to it), so its exit status is really observed."""

import os
import signal
import subprocess
import tempfile
import unittest

import webdriver as wd
import x11
from support import AppTestCase, in_desktop


class QuitTest(AppTestCase):
    attach = True

    def test_quit_app_exits_with_status_0(self):
        self.switch("main")
        self.assertEqual(self.app.invoke("get_platform"), "linux")
        # Fire and forget: the process ends before the promise could settle.
        quit_soon(self.app)
        try:
            status = self.app.wait_exit(timeout=10)
        except Exception as e:
            self.fail(f"the program did not exit after quit_app: {e!r}{self.app.app_log_tail()}")
        self.assertEqual(status, 0, self.app.app_log_tail())
        # Its web processes go with it.
        wd.wait_for(lambda: not wd.descendants(self.app.pid), 5, what="the program's children to end")


def quit_soon(app: wd.App):
    """Calls quit_app a moment after this script returned; the reply may never come."""
    try:
        app.session.execute(
            "setTimeout(() => window.__PARVELIN__.invoke('quit_app', {}).catch(() => {}), 100);"
            " return true;")
    except (wd.WebDriverError, OSError):
        pass


def files_containing(top: str, needle: bytes) -> list[str]:
    found = []
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    if needle in f.read():
                        found.append(os.path.relpath(path, top))
            except OSError:
                pass
    return found


class DeletedHistoryTest(unittest.TestCase):
    """A deleted, cleared or pruned text leaves no copy in any file of the data directory once
    the program has quit."""

    def test_no_file_keeps_deleted_text_after_quit(self):
        if not in_desktop():
            raise unittest.SkipTest("run inside scripts/test-desktop.sh")
        for how in ("delete", "clear", "prune"):
            with self.subTest(how), tempfile.TemporaryDirectory() as tmp:
                env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_RUNTIME_DIR=tmp)
                marker = f"erased-marker-{how}-4d1b7e"
                app = wd.App.launch(attach=True, env=env)
                try:
                    app.invoke("save_history", {"text": "kept", "sensitive": False})
                    saved = app.invoke("save_history", {"text": marker, "sensitive": False})
                    self.assertTrue(saved["kept"], saved)
                    if how == "delete":
                        app.invoke("delete_history_item", {"id": saved["id"]})
                    elif how == "clear":
                        app.invoke("clear_history")
                    else:  # pushed out by newer texts (the smallest maximum is 20)
                        for i in range(20):
                            app.invoke("save_history", {"text": f"newer {i}", "sensitive": False,
                                                        "maxItems": 20})
                    texts = [item["text"] for item in app.invoke("list_history", {"limit": 500})]
                    self.assertNotIn(marker, texts)
                    quit_soon(app)
                    self.assertEqual(app.wait_exit(timeout=10), 0, app.app_log_tail())
                finally:
                    app.close()
                data = os.path.join(tmp, "data", "app.parvelin.desktop")
                self.assertTrue(os.path.exists(os.path.join(data, "parvelin.sqlite3")))
                self.assertEqual(files_containing(data, marker.encode()), [])


class SignalTest(unittest.TestCase):
    """A copy ended by a signal leaves no tray icon folder behind: TERM and INT run the exit work
    before the signal ends the process, and start-up removes the folder of a copy that was killed
    (a kill cannot be caught)."""

    def test_signals_leave_no_icon_folder(self):
        if not in_desktop():
            raise unittest.SkipTest("run inside scripts/test-desktop.sh")
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_RUNTIME_DIR=tmp)

            def folders() -> list[str]:
                return sorted(n for n in os.listdir(tmp) if n.startswith("parvelin-icon-"))

            killed = wd.App.launch(attach=True, env=env)
            try:
                left = wd.wait_for(folders, 15, what="the killed copy's icon folder")
                os.kill(killed.pid, signal.SIGKILL)
                killed.wait_exit(timeout=10)
            finally:
                killed.close()
            self.assertEqual(folders(), left, "a kill leaves the folder")
            for sig in (signal.SIGTERM, signal.SIGINT):
                with self.subTest(signal=sig.name):
                    app = wd.App.launch(attach=True, env=env)
                    try:
                        own = wd.wait_for(lambda: [f for f in folders() if f not in left], 15,
                                          what="the icon folder")
                        self.assertEqual(folders(), own, "start-up removed the killed copy's folder")
                        os.kill(app.pid, sig)
                        status = app.wait_exit(timeout=10)
                    finally:
                        app.close()
                    self.assertEqual(status, -sig, app.app_log_tail())
                    self.assertEqual(folders(), [], "the exit work removed the folder")
                    left = []


class TakenShortcutTest(unittest.TestCase):
    """Another program holds the main shortcut: the program says so at start-up and runs on."""

    def test_start_up_reports_the_taken_shortcut_and_runs_on(self):
        if not in_desktop():
            raise unittest.SkipTest("run inside scripts/test-desktop.sh")
        other = x11.X()
        self.addCleanup(other.close)
        code = other.grab_key(0x76, x11.MOD1_MASK)  # XK_v: Alt+V
        self.addCleanup(other.ungrab_key, code, x11.MOD1_MASK)
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_RUNTIME_DIR=tmp)
            app = wd.App.launch(attach=True, env=env)
            try:
                # Shortcuts are registered during set-up, before the page's bridge is up.
                with open(app.app_log_path, errors="replace") as f:
                    lines = f.read().splitlines()
                self.assertIn("global shortcuts unavailable: Could not register panel shortcut "
                              "Alt+V: the combination is already taken by another application",
                              lines)
                self.assertEqual(app.invoke("get_platform"), "linux")
                self.assertTrue(app.running())
                self.assertIsNone(app.proc.poll())
            finally:
                app.close()


class StartupFailureTest(unittest.TestCase):
    def test_unusable_data_directory_ends_start_up(self):
        if not in_desktop():
            raise unittest.SkipTest("run inside scripts/test-desktop.sh")
        with tempfile.TemporaryDirectory() as tmp:
            blocker = os.path.join(tmp, "file")
            open(blocker, "w").close()
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(blocker, "data"),
                       XDG_RUNTIME_DIR=tmp)  # its own instance socket: not the running copies'
            run = subprocess.run([wd.app_binary()], env=env, capture_output=True, text=True, timeout=30)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("error while building Tolmar Parvelin: Failed to setup app: filesystem error: ",
                      run.stderr)


if __name__ == "__main__":
    unittest.main()
