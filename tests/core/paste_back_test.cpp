/*
 * Drives popup and inline paste-back against real X11 editor processes and judges the outcome from
 * outside: each editor's log shows what it received, and xclip shows what the clipboard holds. A
 * test stores the pid of one editor in the shared state as the source, starts a second one to take
 * the focus away, then calls the paste. The result must therefore reach a window that was not in
 * front. Source pids are process-wide state, so the fixture clears them around each test.
 */
#include "desktop/paste_back.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/state.hpp"
#include "platform/input.hpp"
#include "platform/pasteboard.hpp"
#include "support.hpp"

namespace {

namespace pb = platform::pasteboard;
using test_support::eventually;

// An editor fixture window; the last one started holds the focus. Killed at the end of its scope.
class Editor {
 public:
  // A failed spawn skips both waits and leaves ready_ false, so callers must assert ready() before
  // using the pid. Focus is awaited after the log line, which is what lets the start order of two
  // editors decide which one is in front.
  Editor(const test_support::TempDir& dir, const std::string& name,
         const std::string& mode = "noprimary")
      : log_(dir.path(name + ".log")) {
    pid_ = test_support::spawn({PARVELIN_TEXT_APP, name, "", log_, mode});
    ready_ = pid_ > 0 && eventually([&] { return log().find("ready\n") != std::string::npos; }) &&
             eventually([&] { return platform::input::input_focus_pid() == pid_; });
  }
  ~Editor() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Reaps the child, so the process is really gone when stop() returns.
    waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }
  std::int32_t pid() const { return pid_; }
  std::string log() const { return test_support::read_file(log_); }

 private:
  std::string log_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

class PasteBackLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    clear_targets();
  }
  void TearDown() override { clear_targets(); }
  static void clear_targets() {
    state::POPUP_SOURCE_PID.set(std::nullopt);
    state::INLINE_SOURCE_PID.set(std::nullopt);
  }
  // Held from construction until after dir_ is destroyed, as members go in reverse order.
  test_support::ClipboardLock lock_;
  test_support::TempDir dir_;
};

TEST_F(PasteBackLive, WithoutTargetNothingHappens) {
  ASSERT_TRUE(test_support::xclip_in(pb::Selection::Clipboard, "", "OLD"));
  // The synced count covers changes made before the call, so the copy of "OLD" is already in it
  // and a later difference would mean paste-back touched the clipboard.
  std::uint64_t count = pb::synced_change_count();
  int hides = 0;
  auto popup = paste_back::popup_paste_back("RESULT");
  auto inline_paste = paste_back::inline_paste_back("RESULT", [&] { ++hides; });
  ASSERT_FALSE(popup.has_value());
  ASSERT_FALSE(inline_paste.has_value());
  EXPECT_EQ(popup.error(), "no source app captured");
  EXPECT_EQ(inline_paste.error(), "no source app captured");
  // Our own process is never a target.
  state::POPUP_SOURCE_PID.set(state::SourceApp{static_cast<std::int32_t>(getpid()), 0});
  EXPECT_EQ(paste_back::popup_paste_back("RESULT").error(), "no source app captured");
  EXPECT_EQ(pb::synced_change_count(), count);
  EXPECT_EQ(hides, 0);
}

TEST_F(PasteBackLive, InlinePastesIntoTheSourceAndPutsTheClipboardBack) {
  // Two targets are offered so that putting back only the text would be noticed.
  test_support::GtkOwner owner(dir_, {{"UTF8_STRING", "OLD"}, {"text/html", "<b>OLD</b>"}});
  ASSERT_TRUE(owner.ready());
  Editor source(dir_, "SourceEditor");
  ASSERT_TRUE(source.ready());
  Editor other(dir_, "OtherEditor");  // now in front
  ASSERT_TRUE(other.ready());
  // A modifier the user holds does not reach the target with Ctrl+V.
  ASSERT_EQ(test_support::wait_exit(test_support::spawn({"xdotool", "keydown", "shift"})), 0);

  state::INLINE_SOURCE_PID.set(state::SourceApp{source.pid(), 0});
  state::TEXT_PALETTE_OPEN.store(true);
  int hides = 0;
  auto pasted = paste_back::inline_paste_back("RESULT", [&] { ++hides; });
  // Read before the keyup below, which would make it false. The assertions wait until after the
  // keyup, because a failing ASSERT returns at once and would leave shift pressed on the X server.
  bool shift_still_held = platform::input::key_held(0xffe1);
  test_support::wait_exit(test_support::spawn({"xdotool", "keyup", "shift"}));

  ASSERT_TRUE(pasted.has_value()) << pasted.error();
  EXPECT_EQ(hides, 1);
  EXPECT_FALSE(state::TEXT_PALETTE_OPEN.load());
  EXPECT_TRUE(shift_still_held);
  EXPECT_TRUE(eventually([&] { return source.log().find("text RESULT\n") != std::string::npos; }))
      << source.log();
  EXPECT_NE(source.log().find("key v ctrl=1 shift=0\n"), std::string::npos) << source.log();
  EXPECT_EQ(other.log().find("RESULT"), std::string::npos);
  EXPECT_TRUE(eventually([] {
    return test_support::xclip_out(pb::Selection::Clipboard, "text/html") == "<b>OLD</b>";
  }));
  EXPECT_EQ(test_support::xclip_out(pb::Selection::Clipboard, ""), "OLD");

  // The first paste used up the inline target, so a second one without a new capture fails.
  auto again = paste_back::inline_paste_back("RESULT", [] {});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "no source app captured");
}

TEST_F(PasteBackLive, SlowTargetStillGetsTheResult) {
  ASSERT_TRUE(test_support::xclip_in(pb::Selection::Clipboard, "", "OLD"));
  Editor source(dir_, "SlowEditor", "slowpaste");
  ASSERT_TRUE(source.ready());
  Editor other(dir_, "OtherEditor");
  ASSERT_TRUE(other.ready());
  state::INLINE_SOURCE_PID.set(state::SourceApp{source.pid(), 0});
  ASSERT_TRUE(paste_back::inline_paste_back("RESULT", [] {}));
  // Waits for any text line, not the right one, so a target that pasted "OLD" fails on the next
  // check with its log.
  EXPECT_TRUE(eventually([&] { return source.log().find("text ") != std::string::npos; }));
  EXPECT_NE(source.log().find("text RESULT\n"), std::string::npos) << source.log();
  EXPECT_TRUE(
      eventually([] { return test_support::xclip_out(pb::Selection::Clipboard, "") == "OLD"; }));
}

TEST_F(PasteBackLive, PopupKeepsResultAndTargetAndGoneTargetFails) {
  Editor source(dir_, "SourceEditor");
  ASSERT_TRUE(source.ready());
  Editor other(dir_, "OtherEditor");
  ASSERT_TRUE(other.ready());
  state::POPUP_SOURCE_PID.set(state::SourceApp{source.pid(), 0});
  // The target is set once, before the loop, so round 2 passes only if the popup keeps it. The
  // editor appends, giving "POPUPPOPUP".
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto pasted = paste_back::popup_paste_back("POPUP");
    ASSERT_TRUE(pasted.has_value()) << pasted.error();
    std::string expected = round == 1 ? "text POPUP\n" : "text POPUPPOPUP\n";
    EXPECT_TRUE(eventually([&] { return source.log().find(expected) != std::string::npos; }))
        << source.log();
    EXPECT_EQ(test_support::xclip_out(pb::Selection::Clipboard, ""), "POPUP");
  }
  // The target stays set but its process has ended, hence the refocus error instead of the
  // missing-target one.
  source.stop();
  auto gone = paste_back::popup_paste_back("POPUP");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "could not refocus source app");
}

}  // namespace
