"""Global shortcuts, the selection watcher and paste-back on the real program, with an editor-like
fixture application (tests/fixtures/text_app.cpp) as the user's application."""

import os
import subprocess
import tempfile
import time

import webdriver as wd
from support import AppTestCase
from test_windows import GOT, LISTEN, payload_of

EVENT = "selection-detected"
WATCHER_ON = {"inlineModeEnabled": True, "inlineAutoShow": True, "minTextLength": 1, "ignoredApps": []}


def xdotool(*args: str) -> str:
    done = subprocess.run(["xdotool", *args], capture_output=True, timeout=10, check=True)
    return done.stdout.decode()


class TextApp:
    """The fixture with WM_CLASS `wm_class` holding `text` (selected unless `primary` is False)."""

    def __init__(self, wm_class: str, text: str, primary=True):
        self.dir = tempfile.TemporaryDirectory()
        self.log_path = os.path.join(self.dir.name, "text_app.log")
        binary = os.path.join(os.path.dirname(wd.app_binary()), "text_app")
        argv = [binary, wm_class, text, self.log_path] + ([] if primary else ["noprimary"])
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        wd.wait_for(lambda: "ready\n" in self.log(), 10, what="the fixture to have the focus")
        self.window = wd.wait_for(self.windows, 10, what="the fixture's window")[-1]

    def windows(self) -> list[str]:
        # xdotool search exits with 1 while it finds none.
        found = subprocess.run(["xdotool", "search", "--pid", str(self.proc.pid)], capture_output=True,
                               text=True, timeout=10)
        return found.stdout.split()

    def log(self) -> str:
        try:
            with open(self.log_path) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def geometry(self) -> dict:
        out = xdotool("getwindowgeometry", "--shell", self.window)
        return {k: int(v) for k, v in (line.split("=") for line in out.split())}

    def drag_across(self):
        """A hand-paced left-button drag over the text field, left to right."""
        g = self.geometry()
        y = g["Y"] + g["HEIGHT"] // 2
        for step in (["mousemove", str(g["X"] + 4), str(y)], ["mousedown", "1"],
                     ["mousemove", str(g["X"] + g["WIDTH"] - 10), str(y)], ["mouseup", "1"]):
            xdotool(*step)
            time.sleep(0.1)

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.dir.cleanup()


class SelectionTest(AppTestCase):
    def setUp(self):
        self.switch("main")
        self.assertTrue(self.app.session.execute_async(LISTEN, EVENT)["ok"])
        self.assertIsNone(self.app.invoke("update_watcher_config", WATCHER_ON))
        self.fixtures = []
        time.sleep(0.6)  # the watcher reports at most every 500 ms

    def tearDown(self):
        for f in self.fixtures:
            f.close()
        self.app.session.execute_async("Promise.resolve(window.__e2eUnlisten()).then(() => arguments[0]())")

    def fixture(self, *args, **kwargs) -> TextApp:
        f = TextApp(*args, **kwargs)
        self.fixtures.append(f)
        return f

    def detected(self) -> list:
        return [payload_of(e) for e in self.app.session.execute(GOT, EVENT) or []]

    def test_panel_shortcut_makes_the_front_app_the_paste_target(self):
        editor = self.fixture("FixtureEditor", "", primary=False)
        main = self.main_x_window()
        xdotool("key", "alt+v")
        wd.wait_for(lambda: xdotool("getactivewindow").strip() == str(main), 10,
                    what="the panel shortcut to bring up the main window")
        self.assertIsNone(self.app.invoke("popup_paste_back", {"text": "pasted by e2e"}))
        wd.wait_for(lambda: "text pasted by e2e\n" in editor.log(), 10, what="the paste in the fixture")

    def test_drag_selection_is_reported_and_handed_to_the_palette(self):
        editor = self.fixture("FixtureEditor", "selected words")
        editor.drag_across()
        got = wd.wait_for(self.detected, 10, what=EVENT)
        self.assertEqual(len(got), 1)
        x, y = (int(line.split("=")[1]) for line in xdotool("getmouselocation", "--shell").split()[:2])
        self.assertEqual(got[0], {"x": x, "y": y, "rect_valid": False, "length": 14,
                                  "app_name": "fixtureeditor", "source": "ctrl_c"})
        self.assertEqual(self.app.invoke("capture_selection_for_click"), "selected words")
        self.assertNotIn("key c", editor.log())

    def test_watcher_switched_off_or_terminal_gets_nothing(self):
        self.assertIsNone(self.app.invoke("update_watcher_config", dict(WATCHER_ON, inlineAutoShow=False)))
        editor = self.fixture("FixtureEditor", "words", primary=False)
        editor.drag_across()
        self.assertIsNone(self.app.invoke("update_watcher_config", WATCHER_ON))
        terminal = self.fixture("XTerm", "rm -rf build", primary=False)
        terminal.drag_across()
        time.sleep(1.5)
        self.assertEqual(self.detected(), [])
        self.assertNotIn("key c", editor.log() + terminal.log())


class ShortcutCommandsTest(AppTestCase):
    def setUp(self):
        self.switch("main")

    def test_set_global_shortcuts_answers_and_refuses_duplicates(self):
        status = self.app.invoke("set_global_shortcuts", {"popup": " Alt+V ", "inline": "", "capture": "Alt+Shift+S",
                                                          "voice": "Alt+Shift+R"})
        self.assertEqual(status, "Shortcuts registered (panel: Alt+V, inline: , capture: Alt+Shift+S, "
                                 "voice: Alt+Shift+R).")
        self.assertRejects("set_global_shortcuts", {"popup": "Alt+V", "inline": " alt+v ", "capture": "Alt+Shift+S",
                                                    "voice": "Alt+Shift+R"}, "Shortcuts must all be different.")
        self.assertRejects("set_global_shortcuts", {"popup": "Alt+V", "inline": "Alt+Nope", "capture": "",
                                                    "voice": ""},
                           "Could not register inline-mode shortcut Alt+Nope: unknown key \"Nope\"")
        self.assertRejects("set_global_shortcuts", {"popup": "Alt+V"},
                           prefix="invalid args `inline` for command `set_global_shortcuts`: ")
        self.assertIsNone(self.app.invoke("set_inline_shortcut_enabled", {"enabled": True}))

    def test_page_shortcut_reaches_the_page_that_registered_it(self):
        self.assertTrue(self.app.session.execute_async(LISTEN, "global-shortcut")["ok"])
        try:
            self.assertIsNone(self.app.invoke("plugin:global-shortcut|register", {"shortcuts": ["Alt+Shift+F8"]}))
            xdotool("key", "alt+shift+F8")
            got = wd.wait_for(lambda: self.app.session.execute(GOT, "global-shortcut"), 10, what="the shortcut")
            self.assertEqual([payload_of(e) for e in got], [{"shortcut": "Alt+Shift+F8", "state": "Pressed"}])
            self.assertIsNone(self.app.invoke("plugin:global-shortcut|unregister", {"shortcuts": ["Alt+Shift+F8"]}))
            xdotool("key", "alt+shift+F8")
            time.sleep(0.5)
            self.assertEqual(len(self.app.session.execute(GOT, "global-shortcut")), 1)
            self.assertRejects("plugin:global-shortcut|register", {"shortcuts": "Alt+Shift+F8"},
                               prefix="invalid args `shortcuts` for command `plugin:global-shortcut|register`: ")
        finally:
            self.app.session.execute_async("Promise.resolve(window.__e2eUnlisten()).then(() => arguments[0]())")
