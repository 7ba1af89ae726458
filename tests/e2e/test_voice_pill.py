"""The voice pill's window in the real program: summoned centred at the size its page asks for,
shown again in place, its arguments checked and wild sizes kept harmless."""

import subprocess
import time

import webdriver as wd
from support import WINDOWS, AppTestCase

# Records what reaches this page for each event name given, from now on only.
LISTEN = """
const [events, done] = arguments;
for (const unlisten of window.__e2eUnlisten || []) unlisten();
const got = window.__e2eGot = {};
Promise.all(events.map(name => {
  got[name] = [];
  return window.__PARVELIN__.listen(name, () => got[name].push(true));
})).then(unlisten => { window.__e2eUnlisten = unlisten; done(true); }, e => done(String(e)));
"""
GOT = "return Object.fromEntries(Object.entries(window.__e2eGot || {}).map(([k, v]) => [k, v.length]));"
EVENTS = ["voice-summon", "voice-expand"]


def geometry(w: int) -> tuple[int, int, int, int]:
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(w)], capture_output=True,
                         text=True, timeout=5, check=True).stdout
    v = dict(line.split("=", 1) for line in out.split())
    return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])


class VoicePillWindowTest(AppTestCase):
    def setUp(self):
        self.hide_pill()
        for label in ("main", "voice"):
            self.switch(label)
            self.assertIs(self.app.session.execute_async(LISTEN, EVENTS), True)
        self.switch("main")

    def tearDown(self):
        self.hide_pill()

    def hide_pill(self):
        self.switch("main")
        self.app.invoke("plugin:window|hide", {"label": "voice"})
        w = self.x.find(self.app.pid, WINDOWS["voice"][0])
        if w:
            self.wait_viewable(w, False)

    def got(self, label: str) -> dict:
        self.switch(label)
        try:
            return self.app.session.execute(GOT)
        finally:
            self.switch("main")

    def summon(self) -> int:
        self.assertIsNone(self.app.invoke("open_voice_pill"))
        w = wd.wait_for(lambda: self.x.find(self.app.pid, WINDOWS["voice"][0]), 10,
                        what="the voice X window")
        self.wait_viewable(w, True)
        return w

    def work_area(self) -> tuple[int, int, int, int]:
        area = self.x._prop(self.x.root, "_NET_WORKAREA", "CARDINAL")
        self.assertTrue(area and len(area) >= 4, "the window manager publishes no work area")
        return tuple(area[:4])

    def test_voice_shortcut_shows_and_hides_the_pill(self):
        subprocess.run(["xdotool", "key", "alt+shift+r"], check=True, timeout=10)
        w = wd.wait_for(lambda: self.x.find(self.app.pid, WINDOWS["voice"][0]), 10,
                        what="the voice X window")
        self.wait_viewable(w, True)
        subprocess.run(["xdotool", "key", "alt+shift+r"], check=True, timeout=10)
        self.wait_viewable(w, False)

    def test_summon_centres_the_pill_at_the_size_its_page_asks_for(self):
        # A pill hidden while collapsed (as the voice shortcut does) comes back at its collapsed
        # size and then grows when its page expands in answer to the summon.
        w = self.summon()
        self.switch("voice")
        self.app.session.execute("document.querySelector('.voiceLink').click()")
        wd.wait_for(lambda: geometry(w)[2] < 400, 5, 0.1, what="the collapsed pill")
        self.hide_pill()
        self.setUp()
        w = self.summon()
        ax, ay, aw, ah = self.work_area()

        def centred_at_page_width():
            x, y, width, height = geometry(w)
            want = (ax + (aw - width) // 2, ay + (ah - height) // 2)
            return width == 400 and abs(x - want[0]) <= 2 and abs(y - want[1]) <= 2

        # The page reports its size in answer to the summon; the second centring catches it.
        wd.wait_for(centred_at_page_width, 5, 0.1,
                    what=f"a 400 px wide pill centred in {self.work_area()}, got {geometry(w)}")
        self.assertEqual(self.got("voice"), {"voice-summon": 1, "voice-expand": 0})
        self.assertEqual(self.got("main"), {"voice-summon": 0, "voice-expand": 0})

    def test_showing_a_visible_pill_expands_it_where_it_is(self):
        w = self.summon()
        time.sleep(0.6)  # past the second centring
        subprocess.run(["xdotool", "windowmove", str(w), "40", "50"], check=True, timeout=5)
        wd.wait_for(lambda: geometry(w)[:2] == (40, 50), 5, 0.1, what="the pill moved away")
        self.assertIsNone(self.app.invoke("open_voice_pill", {"center": True}))
        wd.wait_for(lambda: self.got("voice")["voice-expand"] == 1, 5, 0.1,
                    what="voice-expand in the pill's page")
        time.sleep(0.6)
        self.assertEqual(geometry(w)[:2], (40, 50))
        self.assertEqual(self.got("voice"), {"voice-summon": 1, "voice-expand": 1})

    def test_center_is_optional_and_boolean(self):
        for args in ({}, {"center": True}, {"center": False}, {"center": None}):
            with self.subTest(args=args):
                self.assertIsNone(self.app.invoke("open_voice_pill", args))
        self.assertRejects("open_voice_pill", {"center": "x"}, prefix="invalid args `center`")

    def test_wild_sizes_leave_the_program_running(self):
        w = self.summon()
        self.assertIsNone(self.app.invoke("voice_set_size", {"width": -5, "height": 1e9}))
        self.assertRejects("voice_set_size", {"width": 400}, prefix="invalid args `height`")
        time.sleep(0.5)
        self.assertTrue(self.app.running())
        self.assertEqual(self.app.invoke("voice_recording_active"), False)
        _, _, width, height = geometry(w)
        self.assertTrue(1 <= width and height <= 4096, (width, height))

    def test_the_header_drags_the_pill(self):
        w = self.summon()
        time.sleep(0.6)  # past the second centring
        x0, y0, _, _ = geometry(w)
        self.switch("voice")
        rect = self.app.session.execute(
            "const r = document.querySelector('.voicePillTitle').getBoundingClientRect();"
            " return [Math.round(r.left + 5), Math.round(r.top + r.height / 2)];")
        self.switch("main")
        px, py = x0 + rect[0], y0 + rect[1]

        def xdotool(*args):
            subprocess.run(["xdotool", *map(str, args)], check=True, timeout=5)

        xdotool("mousemove", px, py)
        xdotool("mousedown", 1)
        try:
            for step in range(1, 9):
                xdotool("mousemove", px + 10 * step, py + 5 * step)
                time.sleep(0.05)
        finally:
            xdotool("mouseup", 1)
        wd.wait_for(lambda: geometry(w)[0] - x0 >= 40 and geometry(w)[1] - y0 >= 20, 5, 0.1,
                    what=f"the pill dragged from {(x0, y0)}, now at {geometry(w)[:2]}")
