"""quit_app ends the process with status 0. The program is our own child here (the driver
attaches to it), so its exit status is really observed."""

import os
import subprocess
import tempfile
import unittest

import webdriver as wd
from support import AppTestCase, in_desktop


class QuitTest(AppTestCase):
    attach = True

    def test_quit_app_exits_with_status_0(self):
        self.switch("main")
        self.assertEqual(self.app.invoke("get_platform"), "linux")
        # Fire and forget, a moment after this script returned: the process ends before the
        # promise could settle (and may take the driver's reply down with it, hence the except).
        try:
            self.app.session.execute(
                "setTimeout(() => window.__PARVELIN__.invoke('quit_app', {}).catch(() => {}), 100);"
                " return true;")
        except (wd.WebDriverError, OSError):
            pass
        try:
            status = self.app.wait_exit(timeout=10)
        except Exception as e:
            self.fail(f"the program did not exit after quit_app: {e!r}{self.app.app_log_tail()}")
        self.assertEqual(status, 0, self.app.app_log_tail())
        # Its web processes go with it.
        wd.wait_for(lambda: not wd.descendants(self.app.pid), 5, what="the program's children to end")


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
