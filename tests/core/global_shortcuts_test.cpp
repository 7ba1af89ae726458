#include "framework/global_shortcuts.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "support.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

namespace gs = framework::global_shortcuts;
using gs::Combo;

TEST(ShortcutCombo, ParseTable) {
  struct Case {
    const char* text;
    Combo expected;
  };
  const Case cases[] = {
      {"Alt+V", {gs::kAlt, XK_v}},
      {" alt+v ", {gs::kAlt, XK_v}},
      {"Shift+Alt+V", {gs::kAlt | gs::kShift, XK_v}},
      {"Ctrl+Shift+S", {gs::kCtrl | gs::kShift, XK_s}},
      {"Control+1", {gs::kCtrl, XK_1}},
      {"Meta+K", {gs::kSuper, XK_k}},
      {"Cmd+K", {gs::kSuper, XK_k}},
      {"Super+K", {gs::kSuper, XK_k}},
      {"Ctrl+!", {gs::kCtrl, XK_exclam}},
      {"Ctrl++", {gs::kCtrl, XK_plus}},
      {"Alt+é", {gs::kAlt, XK_eacute}},
      {"Alt+Space", {gs::kAlt, XK_space}},
      {"F1", {0, XK_F1}},
      {"Ctrl+F24", {gs::kCtrl, XK_F24}},
      {"Ctrl+ArrowUp", {gs::kCtrl, XK_Up}},
      {"Ctrl+ArrowRight", {gs::kCtrl, XK_Right}},
      {"Ctrl+Enter", {gs::kCtrl, XK_Return}},
      {"Ctrl+Escape", {gs::kCtrl, XK_Escape}},
      {"Ctrl+Tab", {gs::kCtrl, XK_Tab}},
      {"Ctrl+Backspace", {gs::kCtrl, XK_BackSpace}},
      {"Ctrl+Delete", {gs::kCtrl, XK_Delete}},
      {"Ctrl+Home", {gs::kCtrl, XK_Home}},
      {"Ctrl+End", {gs::kCtrl, XK_End}},
      {"Ctrl+PageUp", {gs::kCtrl, XK_Page_Up}},
      {"Ctrl+PageDown", {gs::kCtrl, XK_Page_Down}},
      {"Ctrl+Insert", {gs::kCtrl, XK_Insert}},
  };
  for (const Case& c : cases) {
    auto combo = gs::parse_combo(c.text);
    ASSERT_TRUE(combo.has_value()) << c.text << ": " << combo.error();
    EXPECT_EQ(combo->modifiers, c.expected.modifiers) << c.text;
    EXPECT_EQ(combo->keysym, c.expected.keysym) << c.text;
  }
}

TEST(ShortcutCombo, RefusedTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "empty shortcut"},
      {"   ", "empty shortcut"},
      {"Ctrl+Shift", "shortcut \"Ctrl+Shift\" has no key"},
      {"Hyper+V", "unknown modifier \"Hyper\""},
      {"Alt+Foo", "unknown key \"Foo\""},
      {"Alt+F25", "unknown key \"F25\""},
      {"Alt+F0", "unknown key \"F0\""},
      {"Alt++V", "invalid shortcut \"Alt++V\""},
      {"Alt+", "invalid shortcut \"Alt+\""},
      {"V+Alt", "unknown modifier \"V\""},
  };
  for (const Case& c : cases) {
    auto combo = gs::parse_combo(c.text);
    ASSERT_FALSE(combo.has_value()) << c.text;
    EXPECT_EQ(combo.error(), c.error) << c.text;
  }
}

// --- grabs on a real X server, pressed with xdotool (XTest)

int last_x_error = 0;

// The X error code of a key grab by another client (0: granted).
int grab_elsewhere(Display* other, KeySym keysym, unsigned modifiers) {
  last_x_error = 0;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
    last_x_error = e->error_code;
    return 0;
  });
  XGrabKey(other, XKeysymToKeycode(other, keysym), modifiers, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  XSetErrorHandler(previous);
  return last_x_error;
}

class GlobalShortcutLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override { gs::unregister_all(); }

  // Runs xdotool with `args` and then the main loop until `done` or a few seconds have passed.
  template <class Done>
  bool press(std::vector<std::string> args, Done done) {
    args.insert(args.begin(), "xdotool");
    pid_t pid = test_support::spawn(args);
    if (pid < 0 || test_support::wait_exit(pid) != 0) return false;
    return run_until(done, std::chrono::seconds(3));
  }
  template <class Done>
  bool run_until(Done done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
};

TEST_F(GlobalShortcutLive, PressFiresOnceWithAndWithoutCapsLock) {
  int presses = 0;
  ASSERT_TRUE(gs::register_shortcut("Alt+Shift+F9", [&] { ++presses; }));
  EXPECT_TRUE(press({"key", "alt+shift+F9"}, [&] { return presses == 1; }));
  EXPECT_TRUE(
      press({"key", "Caps_Lock", "alt+shift+F9", "Caps_Lock"}, [&] { return presses == 2; }));
  // A different modifier set is not the shortcut.
  EXPECT_FALSE(press({"key", "alt+F9"}, [&] { return presses != 2; }));
  EXPECT_EQ(presses, 2);
}

TEST_F(GlobalShortcutLive, HeldKeyFiresOnce) {
  int presses = 0;
  ASSERT_TRUE(gs::register_shortcut("Alt+Shift+F10", [&] { ++presses; }));
  ASSERT_TRUE(press({"keydown", "alt+shift+F10"}, [&] { return presses >= 1; }));
  run_until([] { return false; }, std::chrono::milliseconds(1000));
  ASSERT_TRUE(press({"keyup", "alt+shift+F10"}, [] { return true; }));
  EXPECT_EQ(presses, 1);
  // Released, the next press counts again.
  EXPECT_TRUE(press({"key", "alt+shift+F10"}, [&] { return presses == 2; }));
}

TEST_F(GlobalShortcutLive, CombinationHeldElsewhereIsRefused) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(grab_elsewhere(other, XK_F11, Mod1Mask | ShiftMask), 0);
  auto refused = gs::register_shortcut("Alt+Shift+F11", [] {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the combination is already taken by another application");
  XCloseDisplay(other);
  // Once the other client is gone the combination is free.
  EXPECT_TRUE(gs::register_shortcut("Alt+Shift+F11", [] {}).has_value());
}

TEST_F(GlobalShortcutLive, SameKeysTwiceAreRefusedAndReleaseFreesThem) {
  ASSERT_TRUE(gs::register_shortcut("Alt+Shift+F12", [] {}));
  auto again = gs::register_shortcut("shift+alt+f12", [] {});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "\"shift+alt+f12\" is already registered as \"Alt+Shift+F12\"");

  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(grab_elsewhere(other, XK_F12, Mod1Mask | ShiftMask), BadAccess);
  EXPECT_EQ(grab_elsewhere(other, XK_F12, Mod1Mask | ShiftMask | LockMask), BadAccess);
  gs::unregister_shortcut("Shift+Alt+F12");
  EXPECT_EQ(grab_elsewhere(other, XK_F12, Mod1Mask | ShiftMask), 0);
  EXPECT_EQ(grab_elsewhere(other, XK_F12, Mod1Mask | ShiftMask | LockMask), 0);
  XCloseDisplay(other);
}

}  // namespace
