"""The desktop's preferred languages and dark style reach the pages: the languages from the POSIX
locale variables, the dark style from the settings portal (a fake one on the test session bus)."""

import os
import shutil
import subprocess
import tempfile
import unittest

import webdriver as wd
from support import in_desktop

_DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"


class DesktopStyleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not in_desktop():
            raise unittest.SkipTest("run inside scripts/test-desktop.sh")
        cls.portal = subprocess.Popen([os.path.join(os.path.dirname(wd.app_binary()), "fake_portal"), "1"],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if cls.portal.stdout.readline().strip() != b"ready":
            cls.stop_portal()
            raise AssertionError("the fake portal did not start")
        # Own data directories: the first-run language this test brings about stays here.
        cls.home = tempfile.mkdtemp(prefix="desktop-style-")
        env = dict(os.environ, LANGUAGE="de_AT.UTF-8:fr:C", LC_ALL="", LC_MESSAGES="pt_BR.UTF-8@euro",
                   LANG="en_US.UTF-8", XDG_DATA_HOME=os.path.join(cls.home, "data"),
                   XDG_CONFIG_HOME=os.path.join(cls.home, "config"), XDG_CACHE_HOME=os.path.join(cls.home, "cache"))
        try:
            cls.app = wd.App.launch(env=env)
        except BaseException:
            cls.stop_portal()
            raise
        cls.app.session.switch_to(cls.app.main_handle)

    @classmethod
    def stop_portal(cls):
        cls.portal.stdin.close()
        cls.portal.stdout.close()
        wd.end_process(cls.portal, group=False)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.stop_portal()
        shutil.rmtree(cls.home, ignore_errors=True)

    def set_scheme(self, scheme: int):
        self.portal.stdin.write(f"{scheme}\n".encode())
        self.portal.stdin.flush()

    def test_the_page_sees_the_first_preferred_language(self):
        # WebKit shows pages only the first of the context's languages (LANGUAGE's, not LANG's).
        self.assertEqual(self.app.session.execute("return navigator.languages"), ["de-AT"])

    def test_prefers_color_scheme_follows_the_portal(self):
        wd.wait_for(lambda: self.app.session.execute(_DARK) is True, 10, what="dark read at start")
        for scheme, dark in [(2, False), (1, True), (0, False)]:
            self.set_scheme(scheme)
            wd.wait_for(lambda: self.app.session.execute(_DARK) is dark, 10, what=f"color-scheme {scheme}")


if __name__ == "__main__":
    unittest.main()
