"""One running copy per user: simultaneous launches leave exactly one, a silent peer on the
instance socket never holds up the program, and a relaunch reaps the processes of the image it
replaced. Each test has its own runtime and data directories, so its copies meet only each other."""

import os
import socket
import subprocess
import tempfile
import time
import unittest

import webdriver as wd
import x11
from support import WINDOWS, in_desktop

INSTANCE_SOCKET = "app.parvelin.desktop.instance"


def private_env(tmp: str) -> dict:
    return dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_RUNTIME_DIR=tmp)


def children(pid: int) -> set[int]:
    """Processes whose parent is pid, zombies included."""
    found = set()
    for name in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{name}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if parent == pid:
            found.add(int(name))
    return found


class InstanceTestCase(unittest.TestCase):
    def setUp(self):
        if not in_desktop():
            raise unittest.SkipTest("run inside scripts/test-desktop.sh")
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.env = private_env(self.tmp)


# Waits until a given CLOCK_MONOTONIC time (shared by all processes), then becomes the program.
AT_TIME = """
import os, sys, time
at = float(sys.argv[1])
time.sleep(max(0.0, at - time.monotonic() - 0.02))
while time.monotonic() < at:
    pass
os.execv(sys.argv[2], sys.argv[2:])
"""


class SimultaneousLaunchTest(InstanceTestCase):
    def launch(self, at: float, log) -> subprocess.Popen:
        return subprocess.Popen(["/usr/bin/python3", "-c", AT_TIME, repr(at), wd.app_binary()],
                                env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)

    def test_exactly_one_of_two_simultaneous_copies_runs(self):
        x = x11.X()
        self.addCleanup(x.close)
        # The second copy starts this many milliseconds after the first.
        for n, offset_ms in enumerate((0, 0, 5, 15, 30)):
            with self.subTest(round=n, offset_ms=offset_ms), \
                    open(os.path.join(self.tmp, f"round{n}.log"), "wb") as log:
                at = time.monotonic() + 0.5
                procs = [self.launch(at, log), self.launch(at + offset_ms / 1000, log)]
                try:
                    self.one_survives(x, procs)
                finally:
                    # Ended like a killed program: the next round starts over a stale socket.
                    for proc in procs:
                        wd.end_process(proc)

    def one_survives(self, x: x11.X, procs: list[subprocess.Popen]):
        # The later copy hands over and ends with 0; the other one keeps running.
        ended = wd.wait_for(lambda: [p for p in procs if p.poll() is not None], 30,
                            what="one of the two copies to end")
        self.assertEqual(len(ended), 1, "both copies ended")
        loser = ended[0]
        winner = procs[1] if loser is procs[0] else procs[0]
        self.assertEqual(loser.returncode, 0)
        wd.wait_for(lambda: x.find(winner.pid, WINDOWS["main"][0]), 20,
                    what="the running copy's main window")
        self.assertIsNone(winner.poll(), "the running copy ended")


class SilentPeerTest(InstanceTestCase):
    def test_silent_peers_do_not_hold_up_the_program(self):
        app = wd.App.launch(attach=True, env=self.env)
        self.addCleanup(app.close)
        app.session.switch_to(app.main_handle)
        path = os.path.join(self.tmp, INSTANCE_SOCKET)

        silent = []
        for _ in range(4):
            peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(peer.close)
            peer.connect(path)
            silent.append(peer)

        # Served one after another, each silent peer would stall the main loop until dropped.
        self.assertEqual(app.invoke("get_platform"), "linux")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as later:
            later.settimeout(15)
            later.connect(path)
            later.sendall(b"show\n")
            self.assertEqual(later.recv(1), b"1")
        for peer in silent:
            peer.setblocking(False)
            with self.assertRaises(BlockingIOError, msg="a silent peer was dropped before the answer"):
                peer.recv(1)

        # Their connections are not kept forever.
        for peer in silent:
            peer.setblocking(True)
            peer.settimeout(15)
            self.assertEqual(peer.recv(1), b"")


class RelaunchTest(InstanceTestCase):
    def test_relaunch_reaps_the_replaced_images_processes(self):
        app = wd.App.launch(attach=True, env=self.env)
        self.addCleanup(app.close)
        app.session.switch_to(app.main_handle)
        old = children(app.pid)
        self.assertTrue(old, "no web processes under the program")
        try:
            app.session.execute(
                "setTimeout(() => window.__PARVELIN__.invoke('plugin:process|restart', {})"
                ".catch(() => {}), 100); return true;")
        except (wd.WebDriverError, OSError):
            pass
        # The same process runs the new image with web processes of its own.
        wd.wait_for(lambda: children(app.pid) - old, 20, what="the relaunched program's children")
        wd.wait_for(lambda: not (children(app.pid) & old), 15,
                    what=f"the old children {sorted(old)} to be reaped")
        self.assertIsNone(app.proc.poll(), app.app_log_tail())


if __name__ == "__main__":
    unittest.main()
