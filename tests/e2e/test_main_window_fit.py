"""The main window in the real program through a walk of states: its height follows its content
within the screen, its top edge stays put unless the screen forces a move, the card strip shows
whole cards, no page scrollbar ever shows; and a tooltip leaves with the pointer, its element and
the view."""

import ctypes as C
import subprocess
import time

import webdriver as wd
import x11
from support import AppTestCase, persist_local_storage, store_settings
from test_clipboard_image import png, xclip_copy_png
from test_history import xclip_copy

SETTINGS_KEY = "parvelin:settings"
SCREEN_HEIGHT = 800  # the test desktop's screen; no panels, so the work area is all of it
LIMIT = SCREEN_HEIGHT - 64
MIN_HEIGHT = 560

# What the page shows of its fit: the rows' needed height, the viewport, page and panel
# scrolling, and each card's bottom against the strip's visible area.
_FIT = """
const h = (sel) => document.querySelector(sel)?.getBoundingClientRect().height ?? 0;
const panel = document.querySelector('.panel');
const strip = document.querySelector('.historyCards');
const stripBox = strip?.getBoundingClientRect();
const previews = [...document.querySelectorAll('.historyPreview')];
return {
  needed: Math.ceil(h('.topbar') + h('.panelContent') + h('footer')),
  inner: innerHeight,
  pageScroll: document.scrollingElement.scrollHeight,
  panelScrollbar: panel ? panel.offsetWidth - panel.clientWidth : 0,
  stripVisibleBottom: strip ? stripBox.top + strip.clientTop + strip.clientHeight : null,
  cardBottoms: [...document.querySelectorAll('.historyCardsCollapse:not(.collapsed) .historyCard')]
    .map((c) => c.getBoundingClientRect().bottom),
  // A clamped preview is never taller than its five lines.
  previewLines: previews.map((p) => p.clientHeight / parseFloat(getComputedStyle(p).lineHeight)),
};
"""


def root_position(x: x11.X, w: int):
    rx, ry, child = C.c_int(), C.c_int(), x11.Window()
    x11._x.XTranslateCoordinates(x.d, w, x.root, 0, 0, C.byref(rx), C.byref(ry), C.byref(child))
    return rx.value, ry.value


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=10)


class MainWindowFitTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        session = cls.app.session
        session.switch_to(cls.app.main_handle)
        cls.saved = session.execute(f"return localStorage.getItem('{SETTINGS_KEY}');")
        store_settings(session, historyEnabled=True, historyCardsCollapsed=False, theme="light")
        cls.app.invoke("clear_history")
        session.navigate(session.url())
        cls.app.wait_bridge()
        cls.main = wd.wait_for(lambda: cls.x.find(cls.app.pid, "Tolmar Parvelin"), 10, what="the main X window")

    @classmethod
    def tearDownClass(cls):
        app = getattr(cls, "app", None)
        if app is not None and app.session is not None and getattr(cls, "saved", None) is not None:
            try:
                app.session.switch_to(app.main_handle)
                app.invoke("clear_history")
                persist_local_storage(app.session, SETTINGS_KEY, cls.saved)
            except (OSError, wd.WebDriverError, TimeoutError):
                pass
        super().tearDownClass()

    def setUp(self):
        self.switch("main")
        if not self.x.viewable(self.main):
            self.app.invoke("show_main_window")
        self.wait_viewable(self.main, True)

    # -- helpers
    def run_js(self, script, *args):
        return self.app.session.execute(script, *args)

    def settled(self):
        """The page's fit once the window's size and the content's height have both held for half a
        second and the page sees the window's size: content that grows late (a picture that loads
        on a busy machine) restarts the wait instead of being measured before its refit."""
        last = {"key": None, "since": 0.0}

        def steady():
            size = x11._size(self.x, self.main)
            fit = self.run_js(_FIT)
            now = time.monotonic()
            key = (size, fit["needed"])
            if key != last["key"]:
                last.update(key=key, since=now)
                return None
            return fit if now - last["since"] >= 0.5 and fit["inner"] == size[1] else None
        return wd.wait_for(steady, 10, 0.05, what="the main window to settle")

    def assert_whole(self, state, fit):
        with self.subTest(state=state):
            self.assertLessEqual(fit["pageScroll"], fit["inner"], "the page scrolls")
            self.assertEqual(fit["panelScrollbar"], 0, "the panel shows a scrollbar")
            want = max(MIN_HEIGHT, min(LIMIT, fit["needed"]))
            self.assertLessEqual(abs(fit["inner"] - want), 4, f"window {fit['inner']} for content {fit['needed']}")
            for bottom in fit["cardBottoms"]:
                self.assertLessEqual(bottom, fit["stripVisibleBottom"] + 0.5, "a card's bottom edge is hidden")
                self.assertLessEqual(bottom, fit["inner"], "a card's bottom edge is outside the window")
            for lines in fit["previewLines"]:
                self.assertLessEqual(lines, 5.05, "a clamped card shows more than five lines")

    def copy(self, text):
        xclip_copy(text)
        wd.wait_for(lambda: self.run_js("return document.querySelector('.historyCard .historyPreview')?.textContent ?? ''")
                    .startswith(text.strip()[:12]), 10, 0.1, what="the copy's card")

    def click(self, css):
        self.run_js("document.querySelector(arguments[0]).click();", css)

    def pointer_to(self, css):
        """Moves the X pointer to the middle of the first element matching css."""
        box = self.run_js("const b = document.querySelector(arguments[0]).getBoundingClientRect();"
                          " return [b.left + b.width / 2, b.top + b.height / 2];", css)
        left, top = root_position(self.x, self.main)
        xdotool("mousemove", int(left + box[0]), int(top + box[1]))

    def tip(self):
        return self.run_js("return document.querySelector('.tipPill')?.textContent ?? null")

    def hover_until_tip(self, css):
        self.pointer_to(css)
        return wd.wait_for(self.tip, 3, 0.05, what=f"the tooltip of {css}")

    def assert_tip_leaves(self, what):
        try:
            wd.wait_for(lambda: self.tip() is None, 2, 0.05, what="the tooltip to go")
        except TimeoutError:
            self.fail(f"the tooltip {self.tip()!r} stayed after {what}")

    # -- scenarios
    def test_states_keep_the_top_edge_and_show_whole_cards_without_a_page_scrollbar(self):
        # At the screen's top: the tallest the window may get still fits below, nothing forces a move.
        xdotool("windowmove", self.main, 150, 0)
        wd.wait_for(lambda: root_position(self.x, self.main)[1] < 60 or None, 5, what="the window at the top")
        top = root_position(self.x, self.main)
        self.assert_whole("empty history", self.settled())

        steps = [
            ("one short copy", lambda: self.copy("A short line")),
            ("a long copy", lambda: self.copy("Long words make a long card. " * 40)),
            ("many lines", lambda: self.copy("\n".join(f"line {i}" for i in range(12)))),
            ("more cards than the strip shows", lambda: [self.copy(f"Card number {i} with some text") for i in range(5)]),
            ("cards hidden", lambda: self.click(".stripControls [aria-expanded='true']")),
            ("cards shown", lambda: self.click(".stripControls [aria-expanded='false']")),
            ("a picture on the clipboard", lambda: (xclip_copy_png(png(64, 40)), wd.wait_for(
                lambda: self.run_js("const i = document.querySelector('.clipboardPicture img');"
                                   " return !!i && i.complete && i.naturalWidth > 0"), 10, what="the preview"))),
            ("settings", lambda: self.click("[data-tour-anchor='settings-button']")),
            ("back from settings", lambda: self.click("[data-tour-anchor='settings-button']")),
            ("dark", lambda: self.click("[data-tip='Switch to dark mode']")),
            ("a text again", lambda: self.copy("The last copy of the walk")),
        ]
        for state, step in steps:
            step()
            fit = self.settled()
            self.assertEqual(root_position(self.x, self.main), top, f"the top edge moved at: {state}")
            if state != "settings":  # the settings view keeps the height and scrolls inside
                self.assert_whole(state, fit)

    def test_a_window_low_on_the_screen_moves_up_only_as_far_as_it_must(self):
        self.run_js("document.querySelector('.panelContent').style.minHeight = '200px';")
        fit = self.settled()
        extents = self.x._prop(self.main, "_NET_FRAME_EXTENTS", "CARDINAL") or [0, 0, 0, 0]
        xdotool("windowmove", self.main, 150, 120)
        wd.wait_for(lambda: root_position(self.x, self.main)[1] > 100 or None, 5, what="the window moved down")
        # Content that needs the whole allowed height: the frame's bottom would leave the screen.
        self.run_js("document.querySelector('.panelContent').style.minHeight = '2000px';")
        fit = self.settled()
        self.assertEqual(fit["inner"], LIMIT)
        bottom = root_position(self.x, self.main)[1] + LIMIT + extents[3]
        self.assertEqual(bottom, SCREEN_HEIGHT, "moved up by more or less than the screen forces")
        # Shrinking again moves nothing.
        top = root_position(self.x, self.main)
        self.run_js("document.querySelector('.panelContent').style.minHeight = '';")
        self.settled()
        self.assertEqual(root_position(self.x, self.main), top)

    def test_a_hidden_window_comes_back_where_it_was(self):
        def escape_then_shortcut():
            wd.wait_for(lambda: self.x.active_window() == self.main or None, 5, what="the window to be active")
            xdotool("key", "Escape")
            wd.wait_for(lambda: not self.x.viewable(self.main) or None, 5, what="Escape to hide it")
            xdotool("key", "alt+v")

        def capture_then_escape():
            xdotool("key", "alt+shift+s")
            wd.wait_for(lambda: not self.x.viewable(self.main) or None, 5, what="the capture to hide it")
            time.sleep(0.5)  # the overlay takes the keyboard
            xdotool("key", "Escape")

        for how, hide_and_back, at in (("Escape, then the main shortcut", escape_then_shortcut, (230, 70)),
                                       ("a capture cancelled", capture_then_escape, (90, 140))):
            with self.subTest(how=how):
                self.app.invoke("show_main_window")
                xdotool("windowmove", self.main, *at)
                wd.wait_for(lambda: abs(root_position(self.x, self.main)[0] - at[0]) < 40 or None, 5,
                            what="the window moved")
                self.settled()
                where = root_position(self.x, self.main)
                hide_and_back()
                wd.wait_for(lambda: self.x.viewable(self.main) or None, 10, what="the window back")
                self.settled()
                self.assertEqual(root_position(self.x, self.main), where)

    def test_a_tooltip_leaves_with_the_pointer_its_element_and_the_view(self):
        self.copy("A card whose delete button has a tooltip")
        chip = ".imageActionRow .actionChip:disabled"  # a disabled control: no pointer-out of its own
        xclip_copy("No picture on the clipboard now")
        wd.wait_for(lambda: self.run_js(f"return !!document.querySelector(\"{chip}\")"), 10, what="a disabled image chip")

        self.hover_until_tip(chip)
        self.pointer_to(".footerStatus")
        self.assert_tip_leaves("the pointer moved off a disabled chip")

        self.hover_until_tip(chip)
        self.click("[data-tour-anchor='settings-button']")  # by script: no pointer event at all
        self.assert_tip_leaves("the settings view replaced the panel")
        self.click("[data-tour-anchor='settings-button']")
        self.settled()

        self.run_js("document.querySelector('.historyCard').scrollIntoView();")
        self.pointer_to(".historyCard")  # the delete button shows while the card is hovered
        self.hover_until_tip(".historyCard .historyDelete")
        self.click(".historyCard .historyDelete")
        self.assert_tip_leaves("its element went away")

    def test_copies_beside_cards_of_their_height_refit_nothing(self):
        # A new card is laid out once before the engine knows it is in view: at that moment it
        # must not make the strip taller, or every copy asks the core for two resizes.
        self.copy("A first short card")
        self.settled()
        self.run_js("""
            window.__fitCalls = [];
            window.addEventListener('parvelin:call', (e) => {
              const call = String(e.detail);
              const message = JSON.parse(call.slice(call.indexOf('\\n') + 1));
              if (message.command === 'fit_main_window') window.__fitCalls.push(message.args);
            });""")
        before = x11._size(self.x, self.main)
        for i in range(3):
            self.copy(f"Short card {i} beside short cards")
            self.settled()
        self.assertEqual(self.run_js("return window.__fitCalls;"), [])
        self.assertEqual(x11._size(self.x, self.main), before)
