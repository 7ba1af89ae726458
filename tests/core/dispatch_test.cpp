/*
 * Sends commands by name with JSON arguments through the dispatcher and checks what comes back.
 * The first two tests use the dispatch_call helper, which reports whether the name was known,
 * whether the command succeeded and the answer text. The last one calls dispatch_command directly
 * with its own responders, because there the thread and order of the answers matter. Those answers
 * arrive later, so they are gathered in a structure guarded by a mutex and awaited with a
 * condition variable.
 */
#include "app/dispatch.hpp"

#include "support.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/impl.hpp"
#include "history/db.hpp"

namespace {

using Answer = test_support::CommandAnswer;

Answer call(const std::string& command, const nlohmann::json& args) {
  return test_support::dispatch_call(command, args);
}

TEST(Dispatch, UnknownNamesAreNotHandled) {
  // Names must match exactly: a capital letter, a trailing space or an empty name is enough to be
  // unknown.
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
  // Arguments a command does not use are ignored, whatever their type. A null value is reported
  // just like a missing key, and so is an array in place of the argument object. Numbers must have
  // the right type and range: 612.5, -1 and "700" are all refused as a height.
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
      {"set_clipboard_clear_secs", R"({"secs": -1})", false,
       "invalid args `secs` for command `set_clipboard_clear_secs`: "},
      {"set_clipboard_clear_secs", R"({"secs": "10"})", false,
       "invalid args `secs` for command `set_clipboard_clear_secs`: "},
      {"set_panel_open", "{}", false, "invalid args `open` for command `set_panel_open`: "},
      {"set_dock_icon_visible", R"({"visible": "yes"})", false,
       "invalid args `visible` for command `set_dock_icon_visible`: "},
      {"set_menu_bar_icon_visible", "{}", false,
       "invalid args `visible` for command `set_menu_bar_icon_visible`: "},
      {"set_menu_bar_icon_visible", R"({"visible": true})", true, "null"},
      {"read_clipboard_snapshot", R"({"since": -1})", false,
       "invalid args `since` for command `read_clipboard_snapshot`: "},
      {"read_clipboard_snapshot", R"({"since": "3"})", false,
       "invalid args `since` for command `read_clipboard_snapshot`: "},
      {"open_url", "[]", false,
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
  };
  for (const Case& c : cases) {
    Answer a = call(c.command, nlohmann::json::parse(c.args));
    // A known command counts as handled even when its arguments are rejected; success is reported
    // separately in ok.
    ASSERT_TRUE(a.handled) << c.command;
    // Checked fatally because ok is dereferenced on the next line.
    ASSERT_TRUE(a.ok.has_value()) << c.command << " " << c.args;
    EXPECT_EQ(*a.ok, c.ok) << c.command << " " << c.args << ": " << a.text;
    std::string expected = c.text;
    // A rejection whose expected text ends in ": " fixes the prefix only, but some detail must
    // follow it. For {"locale": 5} the answer has to be longer than the listed text. Everything
    // else is compared in full.
    if (!c.ok && expected.ends_with(": "))
      EXPECT_TRUE(a.text.starts_with(expected) && a.text.size() > expected.size())
          << c.command << " " << c.args << ": " << a.text;
    else
      EXPECT_EQ(a.text, expected) << c.command << " " << c.args;
  }
}

TEST(Dispatch, ScreenshotSavesRunOffTheCallingThreadInCallOrder) {
  // No image reaches the saves here (there may not even be a display): what is checked is where
  // and in which order the answers come.
  struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> order;
    bool on_caller = false;
  };
  // Each responder holds its own share. An answer that arrives after the wait has timed out and
  // the test has returned still finds a live mutex and vector.
  auto answers = std::make_shared<Answers>();
  const auto caller = std::this_thread::get_id();
  test_support::TempDir dir;
  auto database = db::open_db(dir.path());
  ASSERT_TRUE(database) << database.error().display();
  framework::AppHandle::Impl impl;
  framework::AppHandle& app = impl.handle;
  app.manage(*database);
  std::string label = "main";
  std::string name = "save_screenshot_history";
  constexpr int kCalls = 24;
  for (int i = 0; i < kCalls; ++i) {
    framework::Responder responder([answers, caller, i](bool, std::string) {
      std::lock_guard lock(answers->mutex);
      // Once true, the flag stays true, so a single answer on the calling thread is not hidden by
      // later ones.
      answers->on_caller = answers->on_caller || std::this_thread::get_id() == caller;
      // The call's number, captured by value, is stored as its answer arrives, so the vector
      // records the order of completion.
      answers->order.push_back(i);
      answers->changed.notify_all();
    });
    nlohmann::json args = {{"maxItems", 20}};
    // The return value says that the command was recognised, not that the save is done; the
    // outcome goes to the responder.
    ASSERT_TRUE(dispatch::dispatch_command(app, framework::Call{name, args, label, responder}));
  }
  // Held through the checks below, so no answer can change the vector meanwhile. Declared after
  // impl, it is released before impl is destroyed.
  std::unique_lock lock(answers->mutex);
  // Waits for all 24 answers but gives up after ten seconds, so a lost answer fails the test
  // instead of hanging it.
  answers->changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return answers->order.size() == kCalls; });
  // Fatal, because the loop below indexes kCalls entries.
  ASSERT_EQ(answers->order.size(), std::size_t(kCalls));
  EXPECT_FALSE(answers->on_caller);
  for (int i = 0; i < kCalls; ++i)
    EXPECT_EQ(answers->order[std::size_t(i)], i);
}

}  // namespace
