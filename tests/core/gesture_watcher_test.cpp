#include "desktop/gesture_watcher.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/state.hpp"
#include "platform/input.hpp"
#include "support.hpp"

namespace {

using gesture_watcher::Classifier;
using gesture_watcher::Gesture;
using platform::input_watch::InputEvent;
using platform::input_watch::InputKind;

constexpr std::uint32_t kA = 0x61, kC = 0x63, kDown = 0xff54, kUp = 0xff52, kLeft = 0xff51,
                        kRight = 0xff53, kHome = 0xff50;

InputEvent down(int x, int y) {
  return {InputKind::LeftDown, x, y, 0, false, false};
}
InputEvent up(int x, int y) {
  return {InputKind::LeftUp, x, y, 0, false, false};
}
InputEvent key(std::uint32_t keysym, bool shift, bool ctrl) {
  return {InputKind::KeyDown, 0, 0, keysym, shift, ctrl};
}

TEST(GestureClassifier, Table) {
  struct Case {
    const char* name;
    std::vector<InputEvent> events;
    Gesture last;
  };
  // Distances in physical pixels, threshold 5.
  const Case cases[] = {
      {"4.9 px is a click", {down(0, 0), up(4, 2)}, Gesture::None},  // 4.47
      {"3-4-5 px drag", {down(100, 100), up(103, 104)}, Gesture::MouseDragUp},
      {"exactly 5 px on an axis", {down(10, 10), up(10, 15)}, Gesture::MouseDragUp},
      {"release without press", {up(300, 300)}, Gesture::None},
      {"second release after one press", {down(0, 0), up(50, 0), up(90, 0)}, Gesture::None},
      {"Shift+Down", {key(kDown, true, false)}, Gesture::ShiftArrowUp},
      {"Shift+Up", {key(kUp, true, false)}, Gesture::ShiftArrowUp},
      {"Shift+Left", {key(kLeft, true, false)}, Gesture::ShiftArrowUp},
      {"Shift+Right", {key(kRight, true, false)}, Gesture::ShiftArrowUp},
      {"Ctrl+Shift+Right", {key(kRight, true, true)}, Gesture::ShiftArrowUp},
      {"Down alone", {key(kDown, false, false)}, Gesture::None},
      {"Shift+Home", {key(kHome, true, false)}, Gesture::None},
      {"Ctrl+A", {key(kA, false, true)}, Gesture::CmdA},
      {"Shift+A", {key(kA, true, false)}, Gesture::None},
      {"A", {key(kA, false, false)}, Gesture::None},
      {"Ctrl+C", {key(kC, false, true)}, Gesture::UserCopy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Classifier classifier(5.0);
    Gesture last = Gesture::None;
    for (const InputEvent& e : c.events)
      last = classifier.feed(e);
    EXPECT_EQ(last, c.last);
  }
  // At scale 2 the threshold doubles.
  Classifier scaled(10.0);
  scaled.feed(down(0, 0));
  EXPECT_EQ(scaled.feed(up(6, 8)), Gesture::MouseDragUp);
  scaled.feed(down(0, 0));
  EXPECT_EQ(scaled.feed(up(6, 7)), Gesture::None);
}

// --- the watcher on a real X server, driven by xdotool (XTest)

class GestureLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  }
  static bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    pid_t pid = test_support::spawn(args);
    return pid > 0 && test_support::wait_exit(pid) == 0;
  }
};

TEST_F(GestureLive, SeesDragsKeysAndCopies) {
  auto seen = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  gesture_watcher::spawn(1, [seen](std::string_view g) {
    std::lock_guard lock(seen->first);
    seen->second.emplace_back(g);
  });
  auto names = [&] {
    std::lock_guard lock(seen->first);
    return seen->second;
  };
  // A click, then a 3-4-5 px drag: exactly one gesture. Raw events carry no position, so the
  // pointer is read as they arrive: the steps are paced like a hand's (xdotool flushes its
  // requests when it exits).
  for (std::vector<std::string> step : {std::vector<std::string>{"mousemove", "100", "100"},
                                        {"click", "1"},
                                        {"mousedown", "1"},
                                        {"mousemove", "103", "104"},
                                        {"mouseup", "1"}}) {
    ASSERT_TRUE(xdotool(step));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(test_support::eventually([&] { return !names().empty(); }));
  // Each chord pressed and released at once: the modifiers are the ones held at the press, also
  // when the watcher gets to it after the release.
  ASSERT_TRUE(xdotool({"key", "--delay", "0", "shift+Down", "ctrl+a"}));
  ASSERT_TRUE(test_support::eventually([&] { return names().size() >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(names(), (std::vector<std::string>{"mouse_drag_up", "shift_arrow_up", "cmd_a"}));

  // The user's Ctrl+C is noted; our own is not.
  state::LAST_USER_COPY_MS.store(0);
  ASSERT_TRUE(platform::input::tap_ctrl_key(kC));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(state::LAST_USER_COPY_MS.load(), 0u);
  std::uint64_t before = state::now_ms();
  ASSERT_TRUE(xdotool({"key", "--delay", "0", "ctrl+c"}));
  EXPECT_TRUE(test_support::eventually([&] { return state::LAST_USER_COPY_MS.load() >= before; }));
  EXPECT_EQ(names().size(), 3u);
}

}  // namespace
