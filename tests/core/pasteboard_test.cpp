// The clipboard service against the real X server, with xclip and a GTK fixture as the other
// clients. Without $DISPLAY only the no-display test runs; listing the tests never touches X.
#include "platform/pasteboard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

extern char** environ;

namespace {

namespace pb = platform::pasteboard;
using namespace std::chrono_literals;
using pb::ErrorKind;
using pb::Selection;
using test_support::ClipboardLock;
using test_support::eventually;
using test_support::GtkOwner;
using test_support::TempDir;
using test_support::wait_exit;
using test_support::xclip_in;
using test_support::xclip_out;

bool has_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

#define REQUIRE_DISPLAY() \
  if (!has_display()) GTEST_SKIP() << "needs an X display"

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s)
    c = char(gen());
  return s;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The kind of a failed call; nothing when it succeeded.
template <class T>
std::optional<ErrorKind> error_kind(const std::expected<T, pb::Error>& result) {
  if (result) return std::nullopt;
  return result.error().kind;
}

// Runs one test of this binary in a child with DISPLAY removed and `extra` variables added;
// gives its exit status. The child has a clipboard service of its own.
int run_self(const std::string& test, const std::vector<std::string>& extra) {
  std::vector<std::string> storage(extra);
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("DISPLAY=")) storage.emplace_back(*e);
  }
  std::vector<char*> env;
  for (auto& e : storage)
    env.push_back(e.data());
  env.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()) != 0) return -1;
  return wait_exit(pid);
}

// Tests of this file may run as parallel processes (ctest -j) on one X server: each holds the
// clipboard lock so that they do not take the clipboard from each other.
class Pasteboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (has_display()) lock_.emplace();
  }
  void TearDown() override { lock_.reset(); }

 private:
  std::optional<ClipboardLock> lock_;
};

TEST_F(Pasteboard, WithoutDisplayEveryCallFailsCleanly) {
  if (has_display()) {  // the service of this process is taken: check in a child
    EXPECT_EQ(run_self("Pasteboard.WithoutDisplayEveryCallFailsCleanly", {}), 0);
    return;
  }
  auto text = pb::read_text(Selection::Clipboard, 100ms);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, ErrorKind::NoDisplay);
  EXPECT_FALSE(text.error().message.empty());
  auto list = pb::targets(Selection::Primary, 100ms);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().kind, ErrorKind::NoDisplay);
  EXPECT_EQ(pb::write_text("x").error().kind, ErrorKind::NoDisplay);
  EXPECT_EQ(pb::snapshot(100ms).error().kind, ErrorKind::NoDisplay);
  EXPECT_EQ(pb::restore({}).error().kind, ErrorKind::NoDisplay);
  EXPECT_EQ(pb::clear().error().kind, ErrorKind::NoDisplay);
  EXPECT_FALSE(pb::owner(Selection::Clipboard));
  EXPECT_EQ(pb::change_count(), 0u);
}

TEST_F(Pasteboard, ReadsTextOfAnotherClient) {
  REQUIRE_DISPLAY();
  struct Case {
    const char* name;
    Selection selection;
    std::string target;  // "" = xclip's UTF8_STRING
    std::string offered;
    std::optional<std::string> text;  // nothing = the no-text error
  };
  const Case cases[] = {
      {"plain", Selection::Clipboard, "", "hello", "hello"},
      {"non-ASCII", Selection::Clipboard, "", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80",
       "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"empty text", Selection::Clipboard, "", "", ""},
      {"Latin-1 STRING", Selection::Clipboard, "STRING", "caf\xE9", "caf\xC3\xA9"},
      {"charset target", Selection::Clipboard, "text/plain;charset=utf-8", "ok \xC3\xBC",
       "ok \xC3\xBC"},
      {"invalid UTF-8", Selection::Clipboard, "UTF8_STRING",
       "a\xFF"
       "b\xC3",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"cut-off sequence", Selection::Clipboard, "UTF8_STRING",
       "x\xE2\x82"
       "y",
       "x\xEF\xBF\xBD"
       "y"},
      {"primary", Selection::Primary, "", "selected words", "selected words"},
      {"image only", Selection::Clipboard, "image/png", "\x89PNG\r\n", std::nullopt},
      {"html only", Selection::Clipboard, "text/html", "<b>x</b>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(xclip_in(c.selection, c.target, c.offered));
    auto text = pb::read_text(c.selection, 1000ms);
    if (c.text) {
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(*text, *c.text);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().kind, ErrorKind::NotOffered);
      EXPECT_EQ(text.error().message, pb::kNotAvailableMessage);
    }
  }
}

// Repeated reads of an unchanged clipboard are answered without asking the owner again; every
// new copy must still be seen by the very next read.
TEST_F(Pasteboard, EachNewCopyIsSeenByTheNextRead) {
  REQUIRE_DISPLAY();
  for (int i = 0; i < 12; ++i) {
    std::string text = "copy " + std::to_string(i);
    ASSERT_TRUE(xclip_in(Selection::Clipboard, "", text));
    for (int again = 0; again < 3; ++again) {
      auto read = pb::read_text(Selection::Clipboard, 1000ms);
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, text) << "read " << again;
    }
  }
  ASSERT_TRUE(xclip_in(Selection::Clipboard, "image/png", "\x89PNG\r\n"));
  auto read = pb::read_text(Selection::Clipboard, 1000ms);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ErrorKind::NotOffered);
}

TEST_F(Pasteboard, EmptyClipboardIsTheNoTextError) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(xclip_in(Selection::Clipboard, "", "something"));
  ASSERT_TRUE(pb::clear());
  EXPECT_FALSE(pb::owner(Selection::Clipboard));
  auto text = pb::read_text(Selection::Clipboard, 500ms);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, ErrorKind::Empty);
  EXPECT_EQ(text.error().message, pb::kNotAvailableMessage);
  EXPECT_EQ(pb::targets(Selection::Clipboard, 500ms).error().kind, ErrorKind::Empty);
  auto snap = pb::snapshot(500ms);
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->targets.empty());
}

TEST_F(Pasteboard, WrittenTextIsServedToOtherClients) {
  REQUIRE_DISPLAY();
  struct Case {
    std::string text;
    std::string latin1;  // what a STRING request gets
  };
  const Case cases[] = {
      {"", ""},
      {"hello", "hello"},
      {"h\xC3\xA9llo \xE2\x82\xAC\nsecond line", "h\xE9llo ?\nsecond line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(pb::write_text(c.text));
    auto info = pb::owner(Selection::Clipboard);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->ours);
    EXPECT_EQ(xclip_out(Selection::Clipboard, "UTF8_STRING"), c.text);
    EXPECT_EQ(xclip_out(Selection::Clipboard, "text/plain;charset=utf-8"), c.text);
    EXPECT_EQ(xclip_out(Selection::Clipboard, "STRING"), c.latin1);
    auto back = pb::read_text(Selection::Clipboard, 500ms);  // answered from our own data
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.text);
  }
  auto listed = xclip_out(Selection::Clipboard, "TARGETS");
  ASSERT_TRUE(listed);
  auto names = lines(*listed);
  for (const char* t :
       {"TARGETS", "UTF8_STRING", "STRING", "TEXT", "text/plain", "text/plain;charset=utf-8"})
    EXPECT_TRUE(contains(names, t)) << t;
  EXPECT_FALSE(xclip_out(Selection::Clipboard, "image/png"));  // refused
}

TEST_F(Pasteboard, SnapshotKeepsTargetsUpToTenMebibytesAndRestoreServesThem) {
  REQUIRE_DISPLAY();
  TempDir dir;
  const std::string html = "<b>bold</b> text";
  const std::string limit = random_bytes(pb::kSnapshotMaxBytes, 1);
  pb::PasteboardSnapshot snap;
  {
    GtkOwner owner(dir, {{"text/plain", "plain text"},
                         {"text/html", html},
                         {"image/png", random_bytes(11'000'000, 2)},
                         {"application/x-at-limit", limit},
                         {"application/x-empty", ""}});
    ASSERT_TRUE(owner.ready());
    auto taken = pb::snapshot(5000ms);
    ASSERT_TRUE(taken) << taken.error().message;
    snap = std::move(*taken);
  }  // the owner exits: the clipboard is empty
  std::vector<std::string> names;
  for (auto& t : snap.targets)
    names.push_back(t.target);
  EXPECT_EQ(names, (std::vector<std::string>{"text/plain", "text/html", "application/x-at-limit"}));
  ASSERT_EQ(snap.targets.size(), 3u);
  EXPECT_EQ(snap.targets[0].data, "plain text");
  EXPECT_EQ(snap.targets[1].data, html);
  EXPECT_TRUE(snap.targets[2].data == limit);

  ASSERT_TRUE(eventually([] { return !pb::owner(Selection::Clipboard); }));
  ASSERT_TRUE(pb::restore(snap));
  auto listed = xclip_out(Selection::Clipboard, "TARGETS");
  ASSERT_TRUE(listed);
  auto offered = lines(*listed);
  EXPECT_TRUE(contains(offered, "text/plain"));
  EXPECT_TRUE(contains(offered, "text/html"));
  EXPECT_FALSE(contains(offered, "image/png"));
  EXPECT_EQ(xclip_out(Selection::Clipboard, "text/html"), html);
  EXPECT_EQ(xclip_out(Selection::Clipboard, "text/plain"), "plain text");

  // Restoring an empty snapshot empties the clipboard.
  ASSERT_TRUE(pb::restore({}));
  EXPECT_FALSE(pb::owner(Selection::Clipboard));
  EXPECT_FALSE(xclip_out(Selection::Clipboard, "TARGETS"));
}

TEST_F(Pasteboard, LargeDataTravelsIncrementallyBothWays) {
  REQUIRE_DISPLAY();
  const std::string image = random_bytes(5'000'000, 3);
  // Read: xclip sends data above its request size incrementally.
  ASSERT_TRUE(xclip_in(Selection::Clipboard, "image/png", image));
  auto got = pb::read_target(Selection::Clipboard, "image/png", 5000ms);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->type, "image/png");
  EXPECT_TRUE(got->data == image);
  // Over the caller's limit: abandoned early; the next read still works.
  auto capped = pb::read_target(Selection::Clipboard, "image/png", 5000ms, 1 << 20);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, ErrorKind::TooLarge);
  auto again = pb::read_target(Selection::Clipboard, "image/png", 5000ms);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(again->data == image);

  // Write: more than the server's largest request (16 MiB on Xvfb), so it must go out
  // incrementally.
  const std::string big = random_bytes(20'000'000, 4);
  ASSERT_TRUE(pb::write_targets({{"image/png", big}}));
  auto out = xclip_out(Selection::Clipboard, "image/png");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), big.size());
  EXPECT_TRUE(*out == big);
}

TEST_F(Pasteboard, ChangeCountFollowsOwnershipChanges) {
  REQUIRE_DISPLAY();
  // Asks the service, so it is running and watching ownership before the first change.
  auto start = pb::synced_change_count();
  ASSERT_TRUE(xclip_in(Selection::Clipboard, "", "one"));
  EXPECT_TRUE(eventually([&] { return pb::change_count() > start; }));
  auto after_xclip = pb::synced_change_count();
  ASSERT_TRUE(pb::write_text("two"));
  EXPECT_TRUE(eventually([&] { return pb::change_count() > after_xclip; }));
  auto after_write = pb::change_count();
  ASSERT_TRUE(xclip_in(Selection::Primary, "", "primary only"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pb::change_count(), after_write);  // PRIMARY does not count
}

TEST_F(Pasteboard, SyncedChangeCountHasEveryChangeMadeBefore) {
  REQUIRE_DISPLAY();
  auto start = pb::synced_change_count();
  ASSERT_TRUE(xclip_in(Selection::Clipboard, "", "one"));
  auto after_xclip = pb::synced_change_count();
  EXPECT_GT(after_xclip, start);
  ASSERT_TRUE(pb::write_text("two"));
  EXPECT_GT(pb::synced_change_count(), after_xclip);
}

TEST_F(Pasteboard, OwnerTellsOursFromOthers) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(pb::write_text("ours"));
  auto mine = pb::owner(Selection::Clipboard);
  ASSERT_TRUE(mine);
  EXPECT_TRUE(mine->ours);
  ASSERT_TRUE(xclip_in(Selection::Clipboard, "", "theirs"));
  auto theirs = pb::owner(Selection::Clipboard);
  ASSERT_TRUE(theirs);
  EXPECT_FALSE(theirs->ours);
  EXPECT_NE(theirs->window, mine->window);
  EXPECT_EQ(pb::read_text(Selection::Clipboard, 1000ms), "theirs");
  {
    TempDir dir;
    GtkOwner gtk(dir, {{"UTF8_STRING", "gtk"}});
    ASSERT_TRUE(gtk.ready());
    auto info = pb::owner(Selection::Clipboard);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->ours);
    EXPECT_EQ(info->pid, std::uint32_t(gtk.pid()));  // GTK marks its selection window
  }
  ASSERT_TRUE(pb::clear());
  EXPECT_FALSE(pb::owner(Selection::Clipboard));
}

TEST_F(Pasteboard, SilentOwnerTimesOut) {
  REQUIRE_DISPLAY();
  TempDir dir;
  GtkOwner owner(dir, {{"UTF8_STRING", "never sent"}});
  ASSERT_TRUE(owner.ready());
  kill(owner.pid(), SIGSTOP);
  auto start = std::chrono::steady_clock::now();
  auto text = pb::read_text(Selection::Clipboard, 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  kill(owner.pid(), SIGCONT);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, ErrorKind::Timeout);
  EXPECT_LT(took, 1000ms);
  // The service keeps working.
  ASSERT_TRUE(pb::write_text("after"));
  EXPECT_EQ(pb::read_text(Selection::Clipboard, 500ms), "after");
}

// An owner that lets a request time out is not asked again at once by a request that would wait
// no longer, whatever read it is; after its back-off it is, and a new owner is asked at once.
TEST_F(Pasteboard, AnOwnerThatNeverAnswersIsAskedAgainOnlyAfterItsBackOff) {
  REQUIRE_DISPLAY();
  std::optional<test_support::SilentOwner> silent(std::in_place);
  ASSERT_TRUE(silent->ready());
  auto sent = pb::requests_sent();
  EXPECT_EQ(error_kind(pb::read_text(Selection::Clipboard, 200ms)), ErrorKind::Timeout);
  auto missed_at = std::chrono::steady_clock::now();
  EXPECT_EQ(pb::requests_sent(), sent + 1);

  const std::pair<const char*, std::function<std::optional<ErrorKind>()>> reads[] = {
      {"read_text", [] { return error_kind(pb::read_text(Selection::Clipboard, 200ms)); }},
      {"targets", [] { return error_kind(pb::targets(Selection::Clipboard, 200ms)); }},
      {"read_target",
       [] { return error_kind(pb::read_target(Selection::Clipboard, "image/png", 200ms)); }},
      {"snapshot", [] { return error_kind(pb::snapshot(150ms)); }},
  };
  for (auto& [name, read] : reads)
    EXPECT_EQ(read(), ErrorKind::Timeout) << name;
  EXPECT_EQ(pb::requests_sent(), sent + 1) << "none of them asked";
  EXPECT_TRUE(pb::owner(Selection::Clipboard));

  // A request that may wait longer than the one missed is sent.
  EXPECT_EQ(error_kind(pb::read_text(Selection::Clipboard, 400ms)), ErrorKind::Timeout);
  EXPECT_EQ(pb::requests_sent(), sent + 2);

  // After the back-off it is asked again; missing once more doubles the wait.
  std::this_thread::sleep_until(missed_at + 2100ms);
  EXPECT_EQ(error_kind(pb::read_text(Selection::Clipboard, 200ms)), ErrorKind::Timeout);
  EXPECT_EQ(pb::requests_sent(), sent + 3);
  std::this_thread::sleep_until(missed_at + 4000ms);
  EXPECT_EQ(error_kind(pb::read_text(Selection::Clipboard, 200ms)), ErrorKind::Timeout);
  EXPECT_EQ(pb::requests_sent(), sent + 3) << "the second wait is 4 s";

  // A new owner is asked at once, even a silent one.
  silent.emplace();
  ASSERT_TRUE(silent->ready());
  EXPECT_EQ(error_kind(pb::read_text(Selection::Clipboard, 200ms)), ErrorKind::Timeout);
  EXPECT_EQ(pb::requests_sent(), sent + 4);

  // And an owner that answers is read as ever.
  ASSERT_TRUE(xclip_in(Selection::Clipboard, "", "answered"));
  EXPECT_EQ(pb::read_text(Selection::Clipboard, 1000ms), "answered");
}

// An owner that is busy once answers every later request at once: its copy is read after all.
TEST_F(Pasteboard, ALateOwnerIsAskedAgain) {
  REQUIRE_DISPLAY();
  struct Case {
    const char* name;
    int late_ms;                      // the copier's first answer comes this late
    std::chrono::milliseconds first;  // the read that misses it
    std::chrono::milliseconds pause;  // before the next read
    std::chrono::milliseconds next;
  };
  const Case cases[] = {
      // The poll's next tick after the back-off.
      {"after its back-off", 700, 300ms, 2100ms, 300ms},
      // A short read (the selection capture's) missed it; the poll's longer one asks at once.
      {"a longer read at once", 1200, 500ms, 0ms, 1000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string("late copy ") + c.name;
    test_support::Copier copier({"--late", std::to_string(c.late_ms)}, text);
    ASSERT_TRUE(copier.ready());
    EXPECT_EQ(error_kind(pb::read_text(Selection::Clipboard, c.first)), ErrorKind::Timeout);
    std::this_thread::sleep_for(c.pause);
    auto sent = pb::requests_sent();
    EXPECT_EQ(pb::read_text(Selection::Clipboard, c.next), text);
    EXPECT_GT(pb::requests_sent(), sent);
  }
}

// UTF8_STRING is asked first: an owner that answers one request gives its text.
TEST_F(Pasteboard, AnOwnerThatAnswersOneRequestIsRead) {
  REQUIRE_DISPLAY();
  test_support::Copier copier({"--requests", "1"}, "one request only");
  ASSERT_TRUE(copier.ready());
  EXPECT_EQ(pb::read_text(Selection::Clipboard, 1000ms), "one request only");
  EXPECT_EQ(copier.wait(), 0);
}

// With copies kept, what a departed owner offered stays on the clipboard, served by the service:
// its text as every text target, its image/png, TARGETS, large data incrementally. The change
// count moves only for the copy itself: the contents stay what they were.
TEST_F(Pasteboard, AKeptCopyOutlivesItsOwner) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(pb::keep_copies());
  TempDir dir;
  const std::string png = random_bytes(150'000, 5);
  const std::string png_file = dir.file("copied.png", png);
  const std::string long_text(300'000, 'k');  // more than one property write
  const std::string too_long(pb::kKeptTextMaxBytes + 1, 'x');
  struct Case {
    const char* name;
    std::function<int()> copy;        // starts the copier and waits until it has gone
    std::optional<std::string> text;  // nothing: not kept, the clipboard is empty
    bool with_png = false;
  };
  const Case cases[] = {
      {"exits 300 ms after copying",
       [&] {
         test_support::Copier c({"--exit-after", "300", "--png", png_file}, "copy that exits");
         return c.ready() ? c.wait() : -1;
       },
       "copy that exits", true},
      {"exits after its first request",
       [] {
         test_support::Copier c({"--requests", "1"}, "one request");
         return c.ready() ? c.wait() : -1;
       },
       "one request"},
      {"GTK application handing over on exit",
       [&] {
         GtkOwner owner(dir, {{"UTF8_STRING", "handed over"}, {"image/png", png}}, 300);
         if (!owner.ready()) return -1;
         auto start = std::chrono::steady_clock::now();
         int status = owner.wait();
         // GTK waits for the manager's answer before it exits, 10 s when there is none.
         return std::chrono::steady_clock::now() - start < 5s ? status : -2;
       },
       "handed over", true},
      {"long text",
       [&] {
         GtkOwner owner(dir, {{"UTF8_STRING", long_text}}, 300);
         return owner.ready() ? owner.wait() : -1;
       },
       long_text},
      {"text over the kept size",
       [&] {
         GtkOwner owner(dir, {{"UTF8_STRING", too_long}}, 300);
         return owner.ready() ? owner.wait() : -1;
       },
       std::nullopt},
      {"owner that empties the clipboard",
       [] {
         test_support::Copier c({"--clear-after", "300"}, "cleared on purpose");
         return c.ready() ? c.wait() : -1;
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = pb::synced_change_count();
    ASSERT_EQ(c.copy(), 0);
    auto after = pb::synced_change_count();
    if (!c.text) {
      EXPECT_FALSE(pb::owner(Selection::Clipboard));
      EXPECT_EQ(after, before + 2);
      EXPECT_EQ(error_kind(pb::read_text(Selection::Clipboard, 500ms)), ErrorKind::Empty);
      continue;
    }
    EXPECT_EQ(after, before + 1) << "taking the copy over is no change";
    auto info = pb::owner(Selection::Clipboard);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->ours);
    EXPECT_TRUE(xclip_out(Selection::Clipboard, "UTF8_STRING") == c.text);
    EXPECT_TRUE(xclip_out(Selection::Clipboard, "STRING") == c.text);
    EXPECT_TRUE(xclip_out(Selection::Clipboard, "text/plain") == c.text);
    auto read = pb::read_text(Selection::Clipboard, 500ms);
    EXPECT_TRUE(read && *read == *c.text);
    auto listed = xclip_out(Selection::Clipboard, "TARGETS");
    ASSERT_TRUE(listed);
    EXPECT_TRUE(contains(lines(*listed), "UTF8_STRING"));
    EXPECT_EQ(contains(lines(*listed), "image/png"), c.with_png);
    if (c.with_png) {
      EXPECT_TRUE(xclip_out(Selection::Clipboard, "image/png") == png);
    }
  }
  // The program's own writes are served as ever, and a copy of ours is not taken over again.
  ASSERT_TRUE(pb::write_text("written by us"));
  EXPECT_EQ(xclip_out(Selection::Clipboard, "UTF8_STRING"), "written by us");
}

// With copies kept, a picture is transferred once per copy: reads of image/png while the copy is
// being read wait for that read, later ones are answered from it.
TEST_F(Pasteboard, AKeptPictureIsTransferredOnce) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(pb::keep_copies());
  TempDir dir;
  const std::string png = random_bytes(150'000, 6);
  const std::string png_file = dir.file("picture.png", png);
  const auto sent = pb::requests_sent();
  test_support::Copier copier({"--png", png_file}, "text beside a picture");
  ASSERT_TRUE(copier.ready());
  for (int i = 0; i < 3; ++i) {
    auto got = pb::read_target(Selection::Clipboard, "image/png", 5000ms);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(got->data == png) << i;
  }
  auto capped = pb::read_target(Selection::Clipboard, "image/png", 5000ms, 1000);
  EXPECT_EQ(error_kind(capped), ErrorKind::TooLarge);
  EXPECT_EQ(pb::read_text(Selection::Clipboard, 1000ms), "text beside a picture");
  // Its text, its targets and its picture, each asked once.
  EXPECT_EQ(pb::requests_sent(), sent + 3);
}

TEST_F(Pasteboard, ConcurrentReadersGetTheirOwnAnswers) {
  REQUIRE_DISPLAY();
  TempDir dir;
  GtkOwner owner(dir, {{"UTF8_STRING", "shared text"}, {"text/html", "<i>html</i>"}});
  ASSERT_TRUE(owner.ready());
  std::vector<std::string> results(8);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < results.size(); ++i) {
    readers.emplace_back([&, i] {
      auto r = i % 2 ? pb::read_target(Selection::Clipboard, "text/html", 2000ms)
                     : pb::read_target(Selection::Clipboard, "UTF8_STRING", 2000ms);
      results[i] = r ? r->data : "error: " + r.error().message;
    });
  }
  for (auto& t : readers)
    t.join();
  for (std::size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(results[i], i % 2 ? "<i>html</i>" : "shared text") << i;
}

// The X server goes away under a running service: calls fail, the process lives on.
TEST_F(Pasteboard, LostConnectionEndsOnlyTheService) {
  if (const char* server = std::getenv("PARVELIN_TEST_XVFB_PID")) {  // the child below
    ASSERT_TRUE(pb::write_text("before"));
    EXPECT_EQ(pb::read_text(Selection::Clipboard, 500ms), "before");
    kill(pid_t(std::atoi(server)), SIGKILL);
    EXPECT_TRUE(eventually([] {
      auto r = pb::read_text(Selection::Clipboard, 200ms);
      return !r && r.error().kind == ErrorKind::NoDisplay;
    }));
    EXPECT_EQ(pb::write_text("after").error().kind, ErrorKind::NoDisplay);
    EXPECT_FALSE(pb::owner(Selection::Clipboard));
    return;
  }
  REQUIRE_DISPLAY();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", nullptr};
  pid_t server = -1;
  int spawned =
      posix_spawnp(&server, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    GTEST_SKIP() << "needs Xvfb";
  }
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n')
    number += c;
  close(fds[0]);
  ASSERT_FALSE(number.empty());
  EXPECT_EQ(run_self("Pasteboard.LostConnectionEndsOnlyTheService",
                     {"DISPLAY=:" + number, "PARVELIN_TEST_XVFB_PID=" + std::to_string(server)}),
            0);
  kill(server, SIGKILL);  // already gone unless the child failed early
  waitpid(server, nullptr, 0);
}

TEST_F(Pasteboard, WriteRejectsMalformedTargets) {
  REQUIRE_DISPLAY();
  const pb::TargetData cases[] = {
      {"", "x"},
      {"application/x-odd", "abc", "", 32},
      {"application/x-bad-format", "ab", "", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = pb::write_targets({c});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Failed);
  }
}

}  // namespace
