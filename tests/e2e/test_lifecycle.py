"""quit_app ends the process with status 0. The program is our own child here (the driver
attaches to it), so its exit status is really observed."""

import unittest

import webdriver as wd
from support import AppTestCase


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


if __name__ == "__main__":
    unittest.main()
