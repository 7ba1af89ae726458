"""Theme and language chosen in the main window reach the floating windows' pages."""

import json
import unittest

import webdriver as wd
from support import WINDOWS, AppTestCase, page_of, persist_local_storage

FLOATING = ("inline_overlay", "capture_overlay", "image_palette", "voice")
SETTINGS_KEY = "parvelin:settings"

_ROOT_STATE = """
const r = document.documentElement;
return {lang: r.lang, dir: r.dir, theme: r.getAttribute('data-theme'), palette: r.getAttribute('data-palette'),
        scheme: r.style.colorScheme};
"""


class ThemeLanguageTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.app.session.switch_to(cls.handles_by_label("main"))
        cls.saved = cls.app.session.execute(f"return localStorage.getItem('{SETTINGS_KEY}');")

    @classmethod
    def handles_by_label(cls, label):
        want = WINDOWS[label][1]
        return next(h for url, h in cls.handles.items() if page_of(url)[2] == want)

    @classmethod
    def tearDownClass(cls):
        # The next module starts from the settings this one found.
        app = getattr(cls, "app", None)
        if app is not None and app.session is not None and getattr(cls, "saved", None) is not None:
            try:
                app.session.switch_to(cls.handles_by_label("main"))
                persist_local_storage(app.session, SETTINGS_KEY, cls.saved)
            except (OSError, wd.WebDriverError, TimeoutError):
                pass
        super().tearDownClass()

    # -- helpers
    def root_state(self, label):
        self.switch(label)
        return self.app.session.execute(_ROOT_STATE)

    def wait_state(self, label, **want):
        def matches():
            state = self.root_state(label)
            return state if all(state[k] == v for k, v in want.items()) else None
        try:
            return wd.wait_for(matches, 5, what=f"{label} root {want}")
        except TimeoutError:
            self.fail(f"{label}: root is {self.root_state(label)}, wanted {want}")

    def stored(self):
        self.switch("main")
        return json.loads(self.app.session.execute(f"return localStorage.getItem('{SETTINGS_KEY}');"))

    def click(self, css, label="main"):
        self.switch(label)
        self.app.session.execute("document.querySelector(arguments[0]).click();", css)

    def choose_language(self, english_name):
        self.click(".languageSelectorButton")
        self.app.session.execute(
            "[...document.querySelectorAll('.languageSelectorItem')]"
            ".find(b => b.querySelector('.languageSelectorName').textContent === arguments[0]).click();",
            english_name)

    def emit_from_main(self, event, payload):
        self.switch("main")
        self.app.session.execute_async(
            "const [e, p, done] = arguments; window.__PARVELIN__.emit(e, p).then(() => done(true), () => done(false));",
            event, payload)

    # -- scenarios
    def test_theme_toggle_reaches_every_window(self):
        want = "light" if self.root_state("main")["theme"] == "dark" else "dark"
        self.click(".topActions > button.iconButton")  # the light/dark toggle
        stored = self.stored()
        self.assertEqual(stored["theme"], want, "the toggle stores an explicit choice")
        for label in ("main",) + FLOATING:
            with self.subTest(window=label):
                self.wait_state(label, theme=want, scheme=want, palette=stored["colorTheme"])

    def test_palette_event_and_ignored_payloads(self):
        before = self.root_state("voice")
        for ignored in ({}, {"colorTheme": ""}):
            self.emit_from_main("theme-changed", ignored)
        self.assertEqual(self.root_state("voice"), before, "an empty payload changes nothing")

        self.emit_from_main("theme-changed", {"colorTheme": "slate"})
        state = self.wait_state("image_palette", palette="slate", theme=before["theme"])
        # The style sheet's tokens follow in the floating page, whose body stays transparent.
        probe = self.app.session.execute(
            "const cs = getComputedStyle(document.documentElement);"
            "return [cs.getPropertyValue('--color-bg').trim(), cs.getPropertyValue('--color-accent').trim(),"
            " getComputedStyle(document.body).backgroundColor, getComputedStyle(document.body).overflow];")
        bg, accent = ("#0F141B", "#60A5FA") if state["theme"] == "dark" else ("#F6F7F9", "#2563EB")
        self.assertEqual([probe[0].upper(), probe[1].upper()] + probe[2:], [bg, accent, "rgba(0, 0, 0, 0)", "hidden"])
        stored = self.stored()["colorTheme"]
        self.emit_from_main("theme-changed", {"colorTheme": stored})
        for label in ("main",) + FLOATING:
            self.wait_state(label, palette=stored)

    def test_language_switch_reaches_every_window(self):
        self.choose_language("Arabic")
        self.assertEqual(self.stored()["language"], "ar")
        for label in ("main",) + FLOATING:
            with self.subTest(window=label):
                self.wait_state(label, lang="ar", dir="rtl")
        self.choose_language("German")
        for label in ("main",) + FLOATING:
            with self.subTest(window=label):
                self.wait_state(label, lang="de", dir="ltr")
        self.choose_language("English")
        self.wait_state("voice", lang="en", dir="ltr")


if __name__ == "__main__":
    unittest.main()
