"""What the windows show in German and Japanese: the card times in the language and kept current
while the window stays open, the shortcut status in the language, and labels that fit their
buttons, wrapping between words (Japanese between phrases) and never cut."""

import json
import re
import time

import webdriver as wd
from support import WINDOWS, AppTestCase, page_of, persist_local_storage, store_settings
from test_history import xclip_copy

SETTINGS_KEY = "parvelin:settings"

# Every shown button, tab, label and tag of the page: [problem, text, ...] for each one whose
# content is wider than its box, whose inner text is cut (an ellipsis or clipping), or that has a
# word of its text on more than one line.
_LABEL_FAULTS = """
const lang = document.documentElement.lang || 'en';
const words = new Intl.Segmenter(lang, {granularity: 'word'});
const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
const name = (el) => (el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 60);
const faults = [];
for (const el of document.querySelectorAll('button, [role="tab"], label, .historyTag')) {
  if (!shown(el)) continue;
  if (el.scrollWidth > el.clientWidth + 1) faults.push(['wider than its box', name(el), el.scrollWidth, el.clientWidth]);
  for (const inner of el.querySelectorAll('*')) {
    if (!shown(inner) || getComputedStyle(inner).overflowX === 'visible') continue;
    if (inner.scrollWidth > inner.clientWidth + 1) faults.push(['cut', name(inner), inner.scrollWidth, inner.clientWidth]);
  }
  const texts = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let node = texts.nextNode(); node; node = texts.nextNode()) {
    for (const part of words.segment(node.data)) {
      if (!part.isWordLike) continue;
      const range = document.createRange();
      range.setStart(node, part.index);
      range.setEnd(node, part.index + part.segment.length);
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (lines.size > 1) faults.push(['word broken across lines', part.segment, name(el)]);
    }
  }
}
return faults;
"""

# Every shown icon drawn smaller than its own size: [class, size, width, height] (an icon squeezed
# by the text beside it).
_SQUEEZED_ICONS = """
return [...document.querySelectorAll('svg.lucide[width][height]')]
  .filter((s) => s.getClientRects().length > 0)
  .map((s) => [s.getAttribute('class'), Number(s.getAttribute('width')), s.getBoundingClientRect()])
  .filter(([, size, r]) => r.width < size - 0.5 || r.height < size - 0.5)
  .map(([name, size, r]) => [name, size, r.width, r.height]);
"""

_CARD_TIMES = "return [...document.querySelectorAll('.historyCard .historyMeta bdi')].map((e) => e.textContent);"


class LanguagesOnScreenTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        session = cls.app.session
        session.switch_to(cls.app.main_handle)
        cls.saved = session.execute(f"return localStorage.getItem('{SETTINGS_KEY}');")
        store_settings(session, historyEnabled=True, historyTimestampFormat="relative", compactMiniPalette=True)
        cls.app.invoke("clear_history")
        session.navigate(session.url())
        cls.app.wait_bridge()

    @classmethod
    def tearDownClass(cls):
        # The next module starts from the settings and history this one found.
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

    # -- helpers
    def choose_language(self, english_name, code):
        self.switch("main")
        self.app.session.execute("document.querySelector('.languageSelectorButton').click();")
        self.app.session.execute(
            "[...document.querySelectorAll('.languageSelectorItem')]"
            ".find(b => b.querySelector('.languageSelectorName').textContent === arguments[0]).click();",
            english_name)
        for label in ("main", "inline_overlay", "image_palette"):
            self.switch(label)
            wd.wait_for(lambda: self.app.session.execute("return document.documentElement.lang") == code, 5,
                        what=f"{label} in {code}")
        self.switch("main")

    def label_faults(self, where):
        faults = self.app.session.execute(_LABEL_FAULTS)
        self.assertEqual(faults, [], f"labels cut or broken inside a word in {where}")
        self.assertEqual(self.app.session.execute(_SQUEEZED_ICONS), [], f"icons squeezed in {where}")

    def table(self, code):
        path = __file__.rsplit("/tests/", 1)[0] + f"/ui/src/locales/{code}.json"
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def copy_and_wait_for_card(self, text):
        xclip_copy(text)
        wd.wait_for(lambda: text[:20] in (self.app.session.execute(
            "return document.querySelector('.historyCard .historyPreview')?.textContent ?? ''") or ""),
            10, 0.1, what="the copy's card")

    # -- scenarios
    def test_card_times_read_in_german_and_move_on_while_the_window_stays_open(self):
        self.choose_language("German", "de")
        self.copy_and_wait_for_card("Ein Text, den die Karte zeigt, kopiert in einem anderen Programm")
        first = self.app.session.execute(_CARD_TIMES)[0]
        german = re.compile(r"^(jetzt|vor (1 Sekunde|\d+ Sekunden))$")
        self.assertRegex(first, german)
        # Nothing else happens on the page: the text changes by the clock alone.
        time.sleep(3.2)
        later = self.app.session.execute(_CARD_TIMES)[0]
        self.assertRegex(later, german)
        self.assertRegex(later, r"^vor \d+ Sekunden$")
        self.assertNotEqual(later, first)
        self.assertGreaterEqual(int(later.split()[1]), 3)

    def test_the_shortcut_status_reads_in_german(self):
        self.choose_language("German", "de")
        self.app.session.execute("document.querySelector('[data-tour-anchor=\"settings-button\"]').click();")
        wd.wait_for(lambda: self.app.session.execute("return !!document.querySelector('[role=tab][data-tab=\"Shortcut\"]')"),
                    5, what="the settings view")
        self.app.session.execute("document.querySelector('[role=tab][data-tab=\"Shortcut\"]').click();")
        status = wd.wait_for(lambda: self.app.session.execute(
            "return document.querySelector('.shortcutStatus')?.textContent ?? null"), 5, what="the shortcut status")
        want = self.table("de")["status"]["shortcutsRegistered"]
        for name, combo in (("panel", "Alt+V"), ("inline", "Alt+Shift+V"), ("capture", "Alt+Shift+S"), ("voice", "Alt+Shift+R")):
            want = want.replace("{{" + name + "}}", combo)
        self.assertEqual(status, want)
        self.app.session.execute("document.querySelector('[data-tour-anchor=\"settings-button\"]').click();")

    def test_labels_fit_in_german_and_japanese(self):
        self.copy_and_wait_for_card("Ein Text für die Aktionen")
        for english_name, code in (("German", "de"), ("Japanese", "ja")):
            with self.subTest(language=code):
                self.choose_language(english_name, code)
                self.label_faults(f"{code} main window")
                self.app.session.execute("document.querySelector('[data-tour-anchor=\"settings-button\"]').click();")
                tabs = wd.wait_for(lambda: self.app.session.execute(
                    "return [...document.querySelectorAll('[role=tab]')].map(e => e.dataset.tab)"), 5, what="tabs")
                for tab in tabs:
                    self.app.session.execute("document.querySelector(`[role=tab][data-tab=\"${arguments[0]}\"]`).click();", tab)
                    wd.wait_for(lambda: self.app.session.execute(
                        "return document.querySelector(`[role=tab][data-tab=\"${arguments[0]}\"]`).getAttribute('aria-selected')",
                        tab) == "true", 5, what=f"the {tab} tab")
                    self.label_faults(f"{code} settings {tab}")
                self.app.session.execute("document.querySelector('[data-tour-anchor=\"settings-button\"]').click();")

                self.assertIsNone(self.app.invoke("inline_overlay_show_icon", {"x": 40, "y": 40, "icon": "sparkles", "hint": False}))
                self.assertIsNone(self.app.invoke("inline_overlay_swap_to_palette", {"selection": "Ein Text", "icon": "sparkles"}))
                self.switch("inline_overlay")
                wd.wait_for(lambda: self.app.session.execute("return document.querySelectorAll('.inlineChip').length") == 3,
                            5, what="the palette's three favourites")
                self.label_faults(f"{code} inline palette, favourites")
                self.app.session.execute("document.querySelector('.inlineMoreButton').click();")
                wd.wait_for(lambda: self.app.session.execute("return document.querySelectorAll('.inlineChip').length") > 3,
                            5, what="every action in the palette")
                self.label_faults(f"{code} inline palette, all actions")
                self.app.session.execute("document.querySelector('.inlineMoreButton').click();")  # back to three
                self.assertIsNone(self.app.invoke("inline_overlay_hide"))
                self.switch("main")
