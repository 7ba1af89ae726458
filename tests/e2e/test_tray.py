"""The tray icon through a stand-in StatusNotifier watcher on the test desktop's session bus: its
tooltip is the program's name, its menu texts follow the interface language, the presence commands
show and hide the icon and the taskbar entry, and choosing "quit" ends the program with status 0."""

import os
import stat
import subprocess
import threading
import unittest

import webdriver as wd
from support import AppTestCase, in_desktop

from gi.repository import Gio, GLib

HERE = os.path.dirname(os.path.abspath(__file__))
WATCHER = os.path.join(HERE, "..", "fixtures", "sni_watcher.py")
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"


class Watcher:
    """The watcher process; collects the items that register with it."""

    def __init__(self, *args: str):
        self.proc = subprocess.Popen(["/usr/bin/python3", WATCHER, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.lines: list[str] = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wd.wait_for(lambda: "READY" in self.lines or self.proc.poll() is not None, 10,
                    what="the StatusNotifier watcher")
        if "READY" not in self.lines:
            raise RuntimeError(f"the watcher did not start: {self.lines}")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.strip())

    def items(self) -> list[tuple[str, str]]:
        return [tuple(line.split()[1:3]) for line in self.lines if line.startswith("ITEM ")]

    def stop(self):
        wd.end_process(self.proc, group=False)
        self.reader.join(5)
        self.proc.stdout.close()


class TrayTest(AppTestCase):
    attach = True  # quit is observed through the exit status

    @classmethod
    def setUpClass(cls):
        if not in_desktop():
            raise unittest.SkipTest("run inside scripts/test-desktop.sh")
        # Before the program starts: the icon registers with the watcher as soon as it exists.
        cls.watcher = Watcher()
        try:
            super().setUpClass()
        except BaseException:
            cls.watcher.stop()
            raise
        cls.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.watcher.stop()

    def item(self) -> tuple[str, str]:
        return wd.wait_for(lambda: next(iter(self.watcher.items()), None), 15,
                           what="the tray icon to register with the watcher")

    def props(self) -> dict:
        name, path = self.item()
        reply = self.bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                                   GLib.Variant("(s)", (ITEM_IFACE,)), None, 0, 5000, None)
        return reply.unpack()[0]

    def menu(self) -> list[tuple[int, str]]:
        name, _ = self.item()
        reply = self.bus.call_sync(name, self.props()["Menu"], MENU_IFACE, "GetLayout",
                                   GLib.Variant("(iias)", (0, -1, [])), None, 0, 5000, None)
        return [(child[0], child[1].get("label")) for child in reply.unpack()[1][2]
                if child[1].get("visible", True)]

    def labels(self) -> list[str]:
        return [label for _, label in self.menu()]

    def test_tray_menu_language_presence_and_quit(self):
        self.switch("main")
        props = self.props()
        self.assertEqual(props["Title"], "Tolmar Parvelin")
        # What hosts show on hover: (icon name, pixmaps, title, text), asked for alone or with all.
        tooltip = ("", [], "Tolmar Parvelin", "")
        self.assertEqual(props["ToolTip"], tooltip)
        name, path = self.item()
        reply = self.bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", (ITEM_IFACE, "ToolTip")), None, 0, 5000, None)
        self.assertEqual(reply.get_child_value(0).get_variant().get_type_string(), "(sa(iiay)ss)")
        self.assertEqual(reply.unpack()[0], tooltip)
        self.assertEqual(props["Status"], "Active")
        # The icon file lives in a directory of our own, not at a guessable shared path.
        folder = props["IconThemePath"]
        self.assertTrue(os.path.isfile(os.path.join(folder, props["IconName"] + ".svg")), folder)
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertTrue(folder.startswith(os.environ["XDG_RUNTIME_DIR"] + "/"), folder)

        self.assertIsNone(self.app.invoke("set_locale", {"locale": "de"}))
        wd.wait_for(lambda: self.labels() == ["Tolmar Parvelin anzeigen",
                                              "Screenshot aufnehmen\u2026", "Beenden"], 5,
                    what=f"German menu texts (have {self.labels()})")
        self.assertIsNone(self.app.invoke("set_locale", {"locale": "pt-BR"}))
        wd.wait_for(lambda: self.labels() == ["Mostrar Tolmar Parvelin", "Capturar tela\u2026",
                                              "Sair"], 5,
                    what=f"Brazilian menu texts (have {self.labels()})")

        self.assertIsNone(self.app.invoke("set_menu_bar_icon_visible", {"visible": False}))
        wd.wait_for(lambda: self.props()["Status"] == "Passive", 5, what="the icon to hide")
        self.assertIsNone(self.app.invoke("set_menu_bar_icon_visible", {"visible": True}))
        wd.wait_for(lambda: self.props()["Status"] == "Active", 5, what="the icon to show")
        for args in ({}, {"visible": "yes"}, {"visible": None}):
            self.assertRejects("set_menu_bar_icon_visible", args,
                               prefix="invalid args `visible` for command `set_menu_bar_icon_visible`: ")
            self.assertRejects("set_dock_icon_visible", args,
                               prefix="invalid args `visible` for command `set_dock_icon_visible`: ")

        main = self.main_x_window()
        skip = self.x.atom("_NET_WM_STATE_SKIP_TASKBAR")
        in_taskbar = lambda: skip not in (self.x._prop(main, "_NET_WM_STATE", "ATOM") or [])
        self.assertIsNone(self.app.invoke("set_dock_icon_visible", {"visible": False}))
        wd.wait_for(lambda: not in_taskbar(), 5, what="the main window to leave the taskbar")
        self.assertIsNone(self.app.invoke("set_dock_icon_visible", {"visible": True}))
        wd.wait_for(in_taskbar, 5, what="the main window to return to the taskbar")

        # Choosing "quit" as a panel does: a clicked event on the third item.
        name, _ = self.item()
        quit_id = self.menu()[2][0]
        self.bus.call_sync(name, self.props()["Menu"], MENU_IFACE, "Event",
                           GLib.Variant("(isvu)", (quit_id, "clicked", GLib.Variant("s", ""), 0)),
                           None, 0, 5000, None)
        try:
            status = self.app.wait_exit(timeout=10)
        except Exception as e:
            self.fail(f"the program did not exit after the tray's quit: {e!r}{self.app.app_log_tail()}")
        self.assertEqual(status, 0, self.app.app_log_tail())
        self.assertFalse(os.path.exists(folder), "the exit work removes the icon's folder")
