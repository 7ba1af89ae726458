#include "desktop/selection_watcher.hpp"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/state.hpp"

namespace {

using selection_watcher::FrontApp;
using selection_watcher::WatcherConfig;

// A desktop whose answers each case sets, recording what the checks asked for.
struct FakeDesktop {
  std::optional<FrontApp> front =
      FrontApp{4242, 77, "FixtureEditor", "org.example.fixture", "fixture", "FixtureEditor", false};
  std::optional<FrontApp> front_after = front;
  bool own_focus = false;
  bool ctrl = false;
  std::optional<std::string> text = "héllo👍";
  std::optional<std::pair<int, int>> pointer = std::pair{640, 360};
  int captures = 0;
  int frontmost_reads = 0;
  std::vector<nlohmann::json> emitted;

  selection_watcher::Desktop desktop() {
    return {.frontmost = [this] { return frontmost_reads++ == 0 ? front : front_after; },
            .own_window_focused = [this] { return own_focus; },
            .ctrl_held = [this] { return ctrl; },
            .capture =
                [this](const FrontApp&) {
                  ++captures;
                  return text;
                },
            .pointer = [this] { return pointer; },
            .emit_detected = [this](const nlohmann::json& p) { emitted.push_back(p); }};
  }
};

class SelectionWatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    selection_watcher::update_watcher_config(WatcherConfig{});
    selection_watcher::LAST_EMIT_MS.store(0);
    selection_watcher::PATH_B_BUSY.store(false);
    selection_watcher::set_last_selection(std::nullopt);
    state::LAST_USER_COPY_MS.store(0);
    state::TEXT_PALETTE_OPEN.store(false);
    state::INLINE_SOURCE_PID.set(std::nullopt);
  }
  void TearDown() override { SetUp(); }
};

TEST_F(SelectionWatcher, DetectedPayload) {
  FakeDesktop fake;
  selection_watcher::handle_gesture(fake.desktop());
  ASSERT_EQ(fake.emitted.size(), 1u);
  EXPECT_EQ(fake.emitted[0], nlohmann::json::parse(R"({"x":640,"y":360,"rect_valid":false,
      "length":6,"app_name":"fixtureeditor","source":"ctrl_c"})"));
  auto last = selection_watcher::last_selection();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->text, "héllo👍");
  EXPECT_EQ(last->source, (state::SourceApp{4242, 77}));
  EXPECT_FALSE(selection_watcher::PATH_B_BUSY.load());

  // An unreadable pointer gives 0, 0; a front app that changed during the capture gives no pid.
  SetUp();
  FakeDesktop moved;
  moved.pointer = std::nullopt;
  moved.front_after->pid = 9999;
  selection_watcher::handle_gesture(moved.desktop());
  ASSERT_EQ(moved.emitted.size(), 1u);
  EXPECT_EQ(moved.emitted[0]["x"], 0);
  EXPECT_EQ(moved.emitted[0]["y"], 0);
  EXPECT_EQ(selection_watcher::last_selection()->source, std::nullopt);
}

TEST_F(SelectionWatcher, ChecksThatStopBeforeTheCapture) {
  struct Case {
    const char* name;
    std::function<void(FakeDesktop&)> arrange;
  };
  const Case cases[] = {
      {"auto-show off",
       [](FakeDesktop&) {
         selection_watcher::update_watcher_config({true, false, 1, {}});
       }},
      {"inline mode off",
       [](FakeDesktop&) {
         selection_watcher::update_watcher_config({false, true, 1, {}});
       }},
      {"reported 300 ms ago",
       [](FakeDesktop&) { selection_watcher::LAST_EMIT_MS.store(state::now_ms() - 300); }},
      {"another gesture being checked",
       [](FakeDesktop&) { selection_watcher::PATH_B_BUSY.store(true); }},
      {"no front app", [](FakeDesktop& f) { f.front = std::nullopt; }},
      {"our own window in front", [](FakeDesktop& f) { f.front->own = true; }},
      {"our own process in front", [](FakeDesktop& f) { f.front->pid = ::getpid(); }},
      {"our palette holds the focus", [](FakeDesktop& f) { f.own_focus = true; }},
      {"text palette open", [](FakeDesktop&) { state::TEXT_PALETTE_OPEN.store(true); }},
      {"ignored by name, any case",
       [](FakeDesktop&) {
         selection_watcher::update_watcher_config({true, true, 1, {"FixtureEditor"}});
       }},
      {"ignored by id",
       [](FakeDesktop&) {
         selection_watcher::update_watcher_config({true, true, 1, {"org.example.fixture"}});
       }},
      {"terminal class", [](FakeDesktop& f) { f.front->wm_class = "XTerm"; }},
      {"terminal instance", [](FakeDesktop& f) { f.front->instance = "gnome-terminal-server"; }},
      {"user copied 200 ms ago",
       [](FakeDesktop&) { state::LAST_USER_COPY_MS.store(state::now_ms() - 200); }},
      {"Ctrl held", [](FakeDesktop& f) { f.ctrl = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    bool busy_before = false;
    FakeDesktop fake;
    c.arrange(fake);
    busy_before = selection_watcher::PATH_B_BUSY.load();
    selection_watcher::handle_gesture(fake.desktop());
    EXPECT_EQ(fake.captures, 0);
    EXPECT_TRUE(fake.emitted.empty());
    EXPECT_EQ(selection_watcher::PATH_B_BUSY.load(), busy_before);
  }
}

TEST_F(SelectionWatcher, ShortOrMissingTextKeepsTheEarlierSelection) {
  selection_watcher::set_last_selection(selection_watcher::LastSelection{"earlier", std::nullopt});
  selection_watcher::update_watcher_config({true, true, 3, {}});
  for (std::optional<std::string> text :
       {std::optional<std::string>("ab"), std::optional<std::string>()}) {
    FakeDesktop fake;
    fake.text = text;
    selection_watcher::handle_gesture(fake.desktop());
    EXPECT_EQ(fake.captures, 1);
    EXPECT_TRUE(fake.emitted.empty());
    EXPECT_EQ(selection_watcher::last_selection()->text, "earlier");
    EXPECT_EQ(selection_watcher::LAST_EMIT_MS.load(), 0u);
  }
  auto clicked = selection_watcher::capture_selection_for_click();
  ASSERT_TRUE(clicked.has_value());
  EXPECT_EQ(*clicked, "earlier");
}

TEST_F(SelectionWatcher, SecondGestureWithinHalfASecondIsDropped) {
  FakeDesktop fake;
  selection_watcher::handle_gesture(fake.desktop());
  selection_watcher::handle_gesture(fake.desktop());
  EXPECT_EQ(fake.emitted.size(), 1u);
  EXPECT_EQ(fake.captures, 1);
  selection_watcher::LAST_EMIT_MS.store(state::now_ms() - 500);
  selection_watcher::handle_gesture(fake.desktop());
  EXPECT_EQ(fake.emitted.size(), 2u);
}

TEST_F(SelectionWatcher, ConfigIsLowerCasedInOrder) {
  selection_watcher::update_watcher_config({true, false, 4, {"KeePassXC", "ÉDITEUR", "bitwarden"}});
  WatcherConfig config = selection_watcher::current_config();
  EXPECT_EQ(config.ignored_apps, (std::vector<std::string>{"keepassxc", "éditeur", "bitwarden"}));
  EXPECT_EQ(config.min_text_length, 4u);
  EXPECT_FALSE(config.inline_auto_show);
}

TEST(TerminalList, MatchesWithoutCase) {
  for (const char* name : {"XTerm", "xterm", "Gnome-terminal", "org.gnome.Terminal", "kitty",
                           "Alacritty", "URxvt", "konsole", "Xfce4-terminal", "Tilix",
                           "org.wezfurlong.wezterm", "st-256color", "foot", "Guake"})
    EXPECT_TRUE(selection_watcher::is_terminal(name)) << name;
  for (const char* name : {"", "Firefox", "gedit", "code", "terminal-notes", "xterminal"})
    EXPECT_FALSE(selection_watcher::is_terminal(name)) << name;
}

TEST_F(SelectionWatcher, ClickHandsOverTheSelectionAndItsSource) {
  auto none = selection_watcher::capture_selection_for_click();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "no selection");

  selection_watcher::set_last_selection(
      selection_watcher::LastSelection{" \u00a0\u2003", std::nullopt});
  EXPECT_FALSE(selection_watcher::capture_selection_for_click().has_value());

  selection_watcher::set_last_selection(
      selection_watcher::LastSelection{" picked ", state::SourceApp{4242, 77}});
  auto picked = selection_watcher::capture_selection_for_click();
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(*picked, " picked ");
  EXPECT_EQ(state::INLINE_SOURCE_PID.get(), (state::SourceApp{4242, 77}));

  selection_watcher::set_last_selection(
      selection_watcher::LastSelection{"no source", std::nullopt});
  ASSERT_TRUE(selection_watcher::capture_selection_for_click().has_value());
  EXPECT_EQ(state::INLINE_SOURCE_PID.get(), std::nullopt);
}

}  // namespace
