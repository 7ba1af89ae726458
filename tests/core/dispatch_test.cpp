#include "app/dispatch.hpp"

#include "support.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Answer = test_support::CommandAnswer;

Answer call(const std::string& command, const nlohmann::json& args) {
  return test_support::dispatch_call(command, args);
}

TEST(Dispatch, UnknownNamesAreNotHandled) {
  for (const char* name : {"Save_history", "nope", "get_platform ", ""}) {
    Answer a = call(name, nlohmann::json::object());
    EXPECT_FALSE(a.handled) << name;
    EXPECT_NE(a.ok, std::optional<bool>(true)) << name;  // never answered as a success
  }
}

TEST(Dispatch, AnswersAndRejections) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* text;  // exact answer, or the prefix of a rejection ending in ": "
  };
  const Case cases[] = {
      {"get_platform", "{}", true, "\"linux\""},
      {"get_platform", R"({"db": 1, "app": "x", "state": null})", true, "\"linux\""},
      {"set_locale", "{}", false,
       "invalid args `locale` for command `set_locale`: command set_locale missing required key "
       "locale"},
      {"set_locale", R"({"locale": null})", false,
       "invalid args `locale` for command `set_locale`: command set_locale missing required key "
       "locale"},
      {"set_locale", R"({"locale": 5})", false, "invalid args `locale` for command `set_locale`: "},
      {"set_locale", R"({"locale": "pt-BR"})", true, "null"},
      {"fit_main_window", R"({"height": 612.5})", false,
       "invalid args `height` for command `fit_main_window`: "},
      {"fit_main_window", R"({"height": -1})", false,
       "invalid args `height` for command `fit_main_window`: "},
      {"fit_main_window", R"({"height": "700"})", false,
       "invalid args `height` for command `fit_main_window`: "},
      {"open_url", R"({"url": "mailto:a@b"})", false,
       "open_url only accepts http(s) or allow-listed System Settings URLs"},
      {"open_url", R"({"url": "https://a b"})", false,
       "open_url rejected a URL containing whitespace or control characters"},
      {"read_clipboard_snapshot", R"({"since": -1})", false,
       "invalid args `since` for command `read_clipboard_snapshot`: "},
      {"read_clipboard_snapshot", R"({"since": "3"})", false,
       "invalid args `since` for command `read_clipboard_snapshot`: "},
      {"open_url", "[]", false,
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
  };
  for (const Case& c : cases) {
    Answer a = call(c.command, nlohmann::json::parse(c.args));
    ASSERT_TRUE(a.handled) << c.command;
    ASSERT_TRUE(a.ok.has_value()) << c.command << " " << c.args;
    EXPECT_EQ(*a.ok, c.ok) << c.command << " " << c.args << ": " << a.text;
    std::string expected = c.text;
    if (!c.ok && expected.ends_with(": "))
      EXPECT_TRUE(a.text.starts_with(expected) && a.text.size() > expected.size())
          << c.command << " " << c.args << ": " << a.text;
    else
      EXPECT_EQ(a.text, expected) << c.command << " " << c.args;
  }
}

}  // namespace
