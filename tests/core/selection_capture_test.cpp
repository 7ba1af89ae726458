#include "desktop/selection_capture.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/input.hpp"
#include "platform/pasteboard.hpp"
#include "support.hpp"

namespace {

namespace pb = platform::pasteboard;
using test_support::eventually;

// The editor fixture, focused, with its text selected. Killed at the end of its scope.
class TextApp {
 public:
  TextApp(const test_support::TempDir& dir, const std::string& wm_class, const std::string& text,
          const std::string& mode = "")
      : log_(dir.path("text_app.log")) {
    std::vector<std::string> argv{PARVELIN_TEXT_APP, wm_class, text, log_};
    if (!mode.empty()) argv.push_back(mode);
    pid_ = test_support::spawn(argv);
    ready_ = pid_ > 0 && eventually([&] { return log().find("ready\n") != std::string::npos; }) &&
             eventually([&] { return platform::input::input_focus_pid() == pid_; });
  }
  ~TextApp() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  std::string log() const { return test_support::read_file(log_); }

 private:
  std::string log_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

class SelectionLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  }
  test_support::ClipboardLock lock_;
  test_support::TempDir dir_;
  std::vector<std::string> announced_;
  std::function<void(const std::string&)> announce_ = [this](const std::string& text) {
    announced_.push_back(text);
  };
};

TEST_F(SelectionLive, PrimaryOfTheFrontAppLeavesTheClipboardAlone) {
  ASSERT_TRUE(test_support::xclip_in(pb::Selection::Clipboard, "", "OLD"));
  TextApp app(dir_, "FixtureEditor", "selected words");
  ASSERT_TRUE(app.ready());
  std::uint64_t count = pb::synced_change_count();

  auto text = selection_capture::capture_selection(app.pid(), true, announce_);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "selected words");
  EXPECT_EQ(pb::synced_change_count(), count);
  EXPECT_EQ(test_support::xclip_out(pb::Selection::Clipboard, ""), "OLD");
  EXPECT_TRUE(announced_.empty());
  EXPECT_EQ(app.log().find("key c"), std::string::npos);

  // PRIMARY owned by another process is not the front app's selection.
  auto other = selection_capture::capture_selection(app.pid() + 1, false, announce_);
  EXPECT_FALSE(other.has_value());
}

TEST_F(SelectionLive, SyntheticCopyPutsEveryClipboardTargetBack) {
  test_support::GtkOwner owner(dir_, {{"UTF8_STRING", "OLD"}, {"text/html", "<b>OLD</b>"}});
  ASSERT_TRUE(owner.ready());
  TextApp app(dir_, "FixtureEditor", "selected words", "noprimary");
  ASSERT_TRUE(app.ready());
  // A stale PRIMARY from elsewhere: the copy must come from the front app.
  ASSERT_TRUE(test_support::xclip_in(pb::Selection::Primary, "", "stale"));
  // Shift held by the user must not turn the copy into Ctrl+Shift+C.
  pid_t shift = test_support::spawn({"xdotool", "keydown", "shift"});
  ASSERT_EQ(test_support::wait_exit(shift), 0);

  auto text = selection_capture::capture_selection(app.pid(), true, announce_);
  bool shift_still_held = platform::input::key_held(0xffe1);
  test_support::wait_exit(test_support::spawn({"xdotool", "keyup", "shift"}));

  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "selected words");
  EXPECT_NE(app.log().find("key c ctrl=1 shift=0\n"), std::string::npos) << app.log();
  EXPECT_TRUE(shift_still_held);
  EXPECT_EQ(announced_, (std::vector<std::string>{"OLD"}));
  EXPECT_EQ(test_support::xclip_out(pb::Selection::Clipboard, ""), "OLD");
  EXPECT_EQ(test_support::xclip_out(pb::Selection::Clipboard, "text/html"), "<b>OLD</b>");
}

TEST_F(SelectionLive, LateCopyIsPutBackWhenItLands) {
  ASSERT_TRUE(test_support::xclip_in(pb::Selection::Clipboard, "", "OLD"));
  TextApp app(dir_, "FixtureEditor", "late words", "slowcopy");
  ASSERT_TRUE(app.ready());
  EXPECT_FALSE(selection_capture::capture_selection(app.pid(), true, announce_).has_value());
  // The copy lands about half a second after the capture gave up; then the clipboard is put back.
  EXPECT_TRUE(eventually([] {
    return test_support::xclip_out(pb::Selection::Clipboard, "") == "OLD" &&
           platform::pasteboard::owner(pb::Selection::Clipboard).value_or(pb::OwnerInfo{}).ours;
  }));
  EXPECT_EQ(test_support::xclip_out(pb::Selection::Clipboard, ""), "OLD");
}

// Clipboard data the snapshot cannot keep would be lost to the copy: the clipboard is left alone.
TEST_F(SelectionLive, ClipboardDataTheSnapshotCannotKeepIsNotRisked) {
  const std::string big(pb::kSnapshotMaxBytes + 1, 'x');
  const std::string png_file = dir_.file("copied.png", "\x89PNG\r\n\x1a\n picture");
  struct Case {
    const char* name;
    std::function<std::shared_ptr<void>(bool& ready)> own;
  };
  const Case cases[] = {
      {"a picture larger than a snapshot keeps",
       [&](bool& ready) {
         auto owner = std::make_shared<test_support::GtkOwner>(
             dir_, std::vector<std::pair<std::string, std::string>>{{"UTF8_STRING", "OLD"},
                                                                    {"image/png", big}});
         ready = owner->ready();
         return owner;
       }},
      {"a picture its owner never hands over",
       [&](bool& ready) {
         auto owner = std::make_shared<test_support::Copier>(
             std::vector<std::string>{"--silent-png", "--png", png_file}, "OLD");
         ready = owner->ready();
         return owner;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ready = false;
    std::shared_ptr<void> owner = c.own(ready);
    ASSERT_TRUE(ready);
    TextApp app(dir_, "FixtureEditor", "selected words", "noprimary");
    ASSERT_TRUE(app.ready());
    auto before = pb::owner(pb::Selection::Clipboard);
    ASSERT_TRUE(before.has_value());

    EXPECT_FALSE(selection_capture::capture_selection(app.pid(), true, announce_).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(app.log().find("key c"), std::string::npos);
    EXPECT_EQ(pb::owner(pb::Selection::Clipboard).value_or(pb::OwnerInfo{}).window, before->window);
    EXPECT_TRUE(announced_.empty());
  }
}

TEST_F(SelectionLive, NoSyntheticCopyWhenNotAllowed) {
  TextApp app(dir_, "XTerm", "ls -la");
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(test_support::xclip_in(pb::Selection::Primary, "", "stale"));
  EXPECT_FALSE(selection_capture::capture_selection(app.pid(), false, announce_).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(app.log().find("key c"), std::string::npos);
}

}  // namespace
