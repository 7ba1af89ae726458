"""Action labels at the main window's default width: none is cut in long languages, and the image
actions' arrows point the way the language reads."""

import json

import webdriver as wd
from support import AppTestCase, persist_local_storage

SETTINGS_KEY = "parvelin:settings"

_CUT = """
const labels = [...document.querySelectorAll('.actionsArea .actionChipLabel')];
return {
  lang: document.documentElement.lang,
  count: labels.length,
  width: window.innerWidth,
  cut: labels.filter((l) => l.scrollWidth > l.clientWidth || l.scrollHeight > l.clientHeight).map((l) => l.textContent),
};
"""
_ARROW = "return getComputedStyle(document.querySelector('.imageActionArrow')).transform;"


class ActionLabelsTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.app.session.switch_to(cls.app.main_handle)
        cls.saved = cls.app.session.execute(f"return localStorage.getItem('{SETTINGS_KEY}');")

    @classmethod
    def tearDownClass(cls):
        # The next module starts from the settings this one found.
        app = getattr(cls, "app", None)
        if app is not None and app.session is not None and hasattr(cls, "saved"):
            try:
                app.session.switch_to(app.main_handle)
                # The language last shown is also the core's locale: show the one found first.
                language = json.loads(cls.saved).get("language", "en") if cls.saved else "en"
                cls.show(cls, language=language)
                persist_local_storage(app.session, SETTINGS_KEY, cls.saved)
            except (OSError, wd.WebDriverError, TimeoutError):
                pass
        super().tearDownClass()

    def show(self, **patch):  # also called on the class when it ends
        """Reloads the main window with these settings; answers the action labels' state."""
        session = self.app.session
        session.switch_to(self.app.main_handle)
        stored = json.loads(session.execute(f"return localStorage.getItem('{SETTINGS_KEY}');") or "{}")
        session.execute(f"localStorage.setItem('{SETTINGS_KEY}', arguments[0]);", json.dumps({**stored, **patch}))
        session.navigate(session.url())
        self.app.wait_bridge()
        want = patch.get("language")
        return wd.wait_for(lambda: (s := session.execute(_CUT))["count"] >= 13 and s["lang"] == want and s, 10,
                           what=f"the action labels in {want}")

    def test_no_label_is_cut_in_long_languages(self):
        widths = set()
        for language in ("en", "de", "ru", "vi"):
            for display in ("label", "shortcut"):
                with self.subTest(language=language, display=display):
                    state = self.show(language=language, actionDisplay=display)
                    widths.add(state["width"])
                    self.assertEqual(state["cut"], [])
        self.assertEqual(len(widths), 1, "every check at the same (default) width")

    def test_image_action_arrows_point_the_reading_way(self):
        for language, transform in (("ar", "matrix(-1, 0, 0, 1, 0, 0)"), ("fa", "matrix(-1, 0, 0, 1, 0, 0)"),
                                    ("en", "none")):
            with self.subTest(language=language):
                self.show(language=language, actionDisplay="label")
                self.assertEqual(self.app.session.execute(_ARROW), transform)
