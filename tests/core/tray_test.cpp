/*
 * Checks the tray menu texts, looked up by item key and locale. One table pins the exact texts of
 * some locales and the fallback to English for others, a second test expects an empty text for
 * unknown keys, and the last applies general rules to the whole list of translated locales.
 */
#include "desktop/tray.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* locale;
  const char* show;
  const char* capture;
  const char* quit;
};

TEST(TrayString, ItemTextsByLocale) {
  const Case english = {"", "Show Tolmar Parvelin", "Capture screenshot\u2026", "Quit"};
  // Locales match by exact spelling: pt, pt-br and DE get English although pt-BR and de have texts
  // of their own.
  const Case cases[] = {
      {"en", english.show, english.capture, english.quit},
      {"", english.show, english.capture, english.quit},
      {"nl", english.show, english.capture, english.quit},
      {"en-US", english.show, english.capture, english.quit},
      {"pt", english.show, english.capture, english.quit},
      {"pt-br", english.show, english.capture, english.quit},
      {"DE", english.show, english.capture, english.quit},
      {"de", "Tolmar Parvelin anzeigen", "Screenshot aufnehmen\u2026", "Beenden"},
      {"pt-BR", "Mostrar Tolmar Parvelin", "Capturar tela\u2026", "Sair"},
      {"pt-PT", "Mostrar o Tolmar Parvelin", "Capturar captura de ecrã\u2026", "Sair"},
      {"zh", "显示 Tolmar Parvelin", "截取屏幕截图\u2026", "退出"},
      {"tr", "Tolmar Parvelin'ı Göster", "Ekran görüntüsü al\u2026", "Çık"},
      {"fa", "نمایش Tolmar Parvelin", "ضبط عکس صفحه\u2026", "خروج"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(tray::tray_string("show", c.locale), c.show);
    EXPECT_EQ(tray::tray_string("capture", c.locale), c.capture);
    EXPECT_EQ(tray::tray_string("quit", c.locale), c.quit);
  }
}

TEST(TrayString, UnknownKeysGiveNothing) {
  // The locale is a known one, so the empty result comes from the key: letter case and a trailing
  // space count.
  for (const char* key : {"Show", "QUIT", "", "show ", "hide"})
    EXPECT_EQ(tray::tray_string(key, "de"), "") << key;
}

// Each of the twenty languages has its own three texts, and every capture text ends in the one
// ellipsis character.
TEST(TrayString, EveryLocaleHasItsOwnTexts) {
  // Nineteen entries; English is the twentieth, and the one the others are compared with.
  const char* locales[] = {"de", "zh", "es", "pt-PT", "pt-BR", "ru", "ja", "fr", "hi", "ko",
                           "it", "tr", "pl", "id",    "vi",    "th", "uk", "ar", "fa"};
  for (const char* locale : locales) {
    SCOPED_TRACE(locale);
    std::string show(tray::tray_string("show", locale));
    std::string capture(tray::tray_string("capture", locale));
    // An unknown locale falls back to English, so equal texts here would mean that the locale has
    // no entry.
    EXPECT_NE(show, tray::tray_string("show", "en"));
    EXPECT_NE(show.find("Tolmar Parvelin"), std::string::npos);
    // On a shorter text size() - 3 would wrap around and substr would throw. The ellipsis is one
    // character but three bytes in UTF-8.
    ASSERT_GE(capture.size(), 3u);
    EXPECT_EQ(capture.substr(capture.size() - 3), "\u2026");
    EXPECT_EQ(capture.find("..."), std::string::npos);
    EXPECT_FALSE(tray::tray_string("quit", locale).empty());
  }
}

}  // namespace
