"""What a run leaves to other users: its files are private, and an inherited inspector address
opens no port unless the run is automated."""

import os
import socket
import stat
import subprocess
import tempfile
import unittest

import webdriver as wd
import x11
from support import WINDOWS, in_desktop, local_storage_dir


def private_env(root: str) -> dict:
    """The desktop's environment with HOME, the XDG dirs and the runtime dir under root."""
    env = dict(os.environ, HOME=os.path.join(root, "home"))
    for name, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                      ("XDG_CACHE_HOME", ".cache"), ("XDG_STATE_HOME", ".local/state")):
        env[name] = os.path.join(env["HOME"], sub)
    env["XDG_RUNTIME_DIR"] = os.path.join(root, "run")
    os.makedirs(env["HOME"], mode=0o700)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    return env


def listening(port: int) -> bool:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


class PrivateProcessTest(unittest.TestCase):
    def setUp(self):
        if not in_desktop():
            raise unittest.SkipTest("run inside scripts/test-desktop.sh")
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.root = tmp.name
        self.env = private_env(self.root)

    def test_files_made_by_a_run_are_not_readable_by_others(self):
        # WebKit's base directories as copies before the private umask left them.
        for base in (os.path.join(self.env["XDG_DATA_HOME"], "app.parvelin.desktop", "webview"),
                     os.path.join(self.env["XDG_CACHE_HOME"], "app.parvelin.desktop")):
            old_umask = os.umask(0o077)  # their parents are not what is checked here
            try:
                os.makedirs(base)
            finally:
                os.umask(old_umask)
            os.chmod(base, 0o755)
        app = wd.App.launch(attach=True, env=self.env)
        self.addCleanup(app.close)
        # Local storage, written by WebKit's own processes.
        app.session.execute("localStorage.setItem('e2e-private', 'x'); return true;")
        storage = local_storage_dir(self.env["XDG_DATA_HOME"])
        wd.wait_for(lambda: os.path.isdir(storage) and os.listdir(storage), 15,
                    what="the local storage files")
        try:
            app.session.execute("setTimeout(() => window.__PARVELIN__.invoke('quit_app', {}), 100);"
                                " return true;")
        except (wd.WebDriverError, OSError):
            pass  # the process may end before the driver answers
        self.assertEqual(app.wait_exit(timeout=10), 0, app.app_log_tail())
        made, open_to_others = [], []
        for top in (self.env["HOME"], self.env["XDG_RUNTIME_DIR"]):
            for dirpath, dirs, files in os.walk(top):
                for name in dirs + files:
                    path = os.path.join(dirpath, name)
                    mode = os.lstat(path).st_mode
                    if stat.S_ISLNK(mode):
                        continue
                    made.append(path)
                    if mode & 0o077:
                        open_to_others.append(f"{stat.filemode(mode)} {os.path.relpath(path, self.root)}")
        self.assertTrue(any(p.startswith(storage + os.sep) for p in made), made)
        self.assertEqual(open_to_others, [])

    def test_inherited_inspector_address_opens_no_port(self):
        # WebKit serves one of the two when both are set, so each gets its own launch.
        for name in ("WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"):
            with self.subTest(variable=name):
                port = wd.free_port()
                proc = self.start_without_automation(dict(self.env, **{name: f"127.0.0.1:{port}"}))
                try:
                    self.assertFalse(listening(port), f"something listens on {name}'s port {port}")
                finally:
                    wd.end_process(proc)

    def start_without_automation(self, env: dict) -> subprocess.Popen:
        """Starts the program as a user would and returns once its main window exists."""
        log_path = os.path.join(wd.log_dir(), f"plain-{os.getpid()}.log")
        with open(log_path, "ab") as log:
            proc = subprocess.Popen([wd.app_binary()], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, start_new_session=True)
        with x11.X() as x:
            # The web context, which starts any inspector server, exists before the windows.
            wd.wait_for(lambda: proc.poll() is not None or x.find(proc.pid, WINDOWS["main"][0]), 20,
                        what="the main window")
        if proc.poll() is not None:
            self.fail(f"the program ended with {proc.returncode}; log: {log_path}")
        return proc

if __name__ == "__main__":
    unittest.main()
