/*
 * Runs a table of locale settings through framework::preferred_languages and compares the ordered
 * list of language tags that comes back, such as de-AT for de_AT.UTF-8.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/impl.hpp"

namespace {

using framework::LocaleEnvironment;
using framework::preferred_languages;
using Languages = std::vector<std::string>;

TEST(DesktopStyle, PreferredLanguagesInPosixOrder) {
  struct Case {
    LocaleEnvironment env;  // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
    Languages want;
  };
  // LANGUAGE entries come first, then the first non-empty value of LC_ALL, LC_MESSAGES and LANG.
  // In the second case de-AT and fr come from LANGUAGE, C adds nothing, LC_MESSAGES gives pt-BR,
  // and en_US is not reached.
  const Case cases[] = {
      {{"", "", "", "de_AT.UTF-8"}, {"de-AT"}},
      {{"de_AT.UTF-8:fr:C", "", "pt_BR.UTF-8@euro", "en_US.UTF-8"}, {"de-AT", "fr", "pt-BR"}},
      {{"", "ja_JP.eucJP", "pt_BR.UTF-8", "en_US.UTF-8"}, {"ja-JP"}},  // LC_ALL overrides
      {{"", "", "sr_RS@latin", "en_US"}, {"sr-RS"}},
      {{"fr::de", "", "", "fr_FR.UTF-8"}, {"fr", "de", "fr-FR"}},
      {{"en_GB:en", "", "", "en_GB.UTF-8"}, {"en-GB", "en"}},  // repeats left out
      {{"", "", "", "C.UTF-8"}, {}},
      {{"POSIX", "C", "", ""}, {}},
      {{"", "", "", ""}, {}},
      {{"x y:../de:_de:de_", "", "", "zh_Hant_TW.UTF-8"}, {"zh-Hant-TW"}},  // not tags: dropped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preferred_languages(c.env), c.want)
        << c.env.language << "|" << c.env.lc_all << "|" << c.env.lc_messages << "|" << c.env.lang;
  }
}

}  // namespace
