/*
 * Covers the desktop shell functions: opening web addresses, fitting the main window to its
 * monitor, and reporting the platform and locale. Address tests first check the filter alone, then
 * put a scratch directory on PATH with a fake xdg-open that leaves a file behind, which shows
 * whether it ran and with what arguments. The window tests are tables of plain numbers passed to
 * two functions, one choosing the size and one deciding whether the window has to move. PATH and
 * the locale are process-wide, so the PATH tests restore what they change.
 */
#include "desktop/window.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/state.hpp"

namespace {

// Compared in full with the returned errors, so a change of wording in the code must be repeated
// here.
const std::string kFormText = "open_url only accepts http(s) or allow-listed System Settings URLs";
const std::string kCharText = "open_url rejected a URL containing whitespace or control characters";
const std::string kAccessibilityPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
const std::string kScreenRecordingPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

TEST(OpenUrl, CheckFormThenCharacters) {
  struct Case {
    std::string url;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"https://example.com/a?b=1", ""},
      {"http://example.com", ""},
      {"http://", ""},
      {"https://", ""},
      {kAccessibilityPane, ""},
      {kScreenRecordingPane, ""},
      {"https://a\u200bb", ""},            // format characters pass
      {"https://example.com/\u00c5", ""},  // "Å" is C3 85: byte 0x85 is not U+0085
      {"https://example.com/\u00e0", ""},  // "à" is C3 A0: byte 0xA0 is not U+00A0
      {"https://example.com/\u4f8b\U0001F600", ""},
      {"https://example.com/?q=$(touch${IFS}x)&r=`id`;s|t>u", ""},  // never seen by a shell
      {"HTTPS://x", kFormText},
      {"Http://x", kFormText},
      {"mailto:a@b", kFormText},
      {"ftp://example.com", kFormText},
      {"javascript:alert(1)", kFormText},
      {"file:///etc/passwd", kFormText},
      {"-https://x", kFormText},
      {"", kFormText},
      {"http:/", kFormText},
      {"http:", kFormText},
      {kAccessibilityPane + "x", kFormText},
      {"x" + kScreenRecordingPane, kFormText},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", kFormText},
      {" https://a b", kFormText},  // fails both: only the form is reported
      {"mailto:a b", kFormText},
      {"https://a b", kCharText},
      {"https://a\u00a0b", kCharText},
      {"https://a\tb", kCharText},
      {"https://a\nb", kCharText},
      {"https://a\vb", kCharText},
      {"https://a\fb", kCharText},
      {"https://a\rb", kCharText},
      {std::string("https://a\0b", 11), kCharText},
      {"https://a\x1f", kCharText},
      {"https://a\x7f", kCharText},
      {"https://a\u0085b", kCharText},
      {"https://a\u009fb", kCharText},
      {"https://a\u1680b", kCharText},
      {"https://a\u2000b", kCharText},
      {"https://a\u200ab", kCharText},
      {"https://a\u2028b", kCharText},
      {"https://a\u2029b", kCharText},
      {"https://a\u202fb", kCharText},
      {"https://a\u205fb", kCharText},
      {"https://a\u3000b", kCharText},
      {"https://example.com/ ", kCharText},
      // Not UTF-8 at all: refused like a control character.
      {"https://a\xff"
       "b",
       kCharText},
      {"https://a\xc3", kCharText},
      {"https://a\xc0\xa0"
       "b",
       kCharText},  // overlong U+0020
      {"https://a\xed\xa0\x80"
       "b",
       kCharText},  // a surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = window::check_open_url(c.url);
    EXPECT_EQ(result.has_value(), c.error.empty());
    // Only a refusal has a text to compare; a wrongly accepted address has already failed the
    // check above.
    if (!result) {
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// Runs a command with PATH set to `path`, restoring the old PATH afterwards.
class WithPath {
 public:
  // Replaces PATH completely, so a tool installed on the machine can't be found in place of the
  // fake one.
  explicit WithPath(const std::string& path) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    setenv("PATH", path.c_str(), 1);
  }
  ~WithPath() {
    if (old_)
      setenv("PATH", old_->c_str(), 1);
    else
      unsetenv("PATH");
  }

 private:
  // Empty when PATH was not set at all, in which case the destructor removes the variable instead
  // of setting it to an empty string.
  std::optional<std::string> old_;
};

// The process id and the name keep parallel runs and separate tests apart. Leftovers from an
// earlier process with the same id are removed first.
std::filesystem::path scratch_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("parvelin-window-test-" + std::to_string(getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(OpenUrl, StartsXdgOpenWithTheAddressAsItsOnlyArgumentAndDoesNotWait) {
  auto dir = scratch_dir("launch");
  auto record = dir / "argv";
  {
    // The stream lives in its own scope so that the script is flushed and closed before it is run;
    // Linux refuses to execute a file still open for writing.
    std::ofstream tool(dir / "xdg-open");
    // The script resets PATH because it inherits one holding just the scratch directory, where mv
    // and sleep are not found. It writes to a temporary name and renames it, so the record is
    // complete as soon as it exists. The sleep keeps the tool running long enough to show whether
    // open_url waits for it.
    tool << "#!/bin/sh\n"
         << "PATH=/usr/bin:/bin\n"
         << "printf '%s\\n' \"$#\" \"$@\" > '" << record.string() << ".tmp'\n"
         << "mv '" << record.string() << ".tmp' '" << record.string() << "'\n"
         << "sleep 2\n";
  }
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  // The two allow-listed System Settings panes go to xdg-open like any web address.
  const std::string urls[] = {
      "https://example.com/?q=$(touch${IFS}x)&r=`id`;echo${IFS}hi|cat>y",
      kAccessibilityPane,
      kScreenRecordingPane,
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    // The previous address left a record, and the wait below would accept it as the new one.
    std::filesystem::remove(record);
    auto started = std::chrono::steady_clock::now();
    {
      // The started script keeps the PATH it was given, so this process can have its own back
      // straight after the launch.
      WithPath path(dir.string());
      auto result = window::open_url(url);
      ASSERT_TRUE(result) << result.error();
    }
    // The script takes at least two seconds, so returning within one means that open_url didn't
    // wait for it to end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));

    // Waits up to 5 s, 100 rounds of 50 ms, since the script runs on its own after open_url
    // returns.
    for (int i = 0; i < 100 && !std::filesystem::exists(record); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(record);
    std::string count, argument, rest;
    // The first line is the argument count and the second the address. The last read takes what is
    // left up to a zero byte or the end, and finding nothing shows that no further argument was
    // passed.
    std::getline(in, count);
    std::getline(in, argument);
    std::getline(in, rest, '\0');
    EXPECT_EQ(count, "1");
    EXPECT_EQ(argument, url);
    EXPECT_EQ(rest, "");
  }
  // Had a shell interpreted the first address, touch would have made x and the redirection y in
  // the working directory.
  EXPECT_FALSE(std::filesystem::exists("x") || std::filesystem::exists("y"));
  std::filesystem::remove_all(dir);
}

TEST(OpenUrl, RefusedAddressStartsNothing) {
  auto dir = scratch_dir("refused");
  {
    std::ofstream tool(dir / "xdg-open");
    // Creating the file needs only the shell's own built-ins, so it works with PATH reduced to the
    // scratch directory.
    tool << "#!/bin/sh\n: > '" << (dir / "ran").string() << "'\n";
  }
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  {
    WithPath path(dir.string());
    EXPECT_EQ(window::open_url("mailto:a@b").error(), kFormText);
    EXPECT_EQ(window::open_url("https://a b").error(), kCharText);
  }
  // A tool started by mistake would run in the background, so it gets 200 ms to leave its mark
  // before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
  std::filesystem::remove_all(dir);
}

TEST(OpenUrl, MissingToolIsReported) {
  auto dir = scratch_dir("missing");
  // The directory is empty, so the search for xdg-open has to fail.
  WithPath path(dir.string());
  auto result = window::open_url("https://example.com");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("failed to launch browser: ")) << result.error();
  // Some reason must follow the prefix; its wording depends on the system and isn't fixed here.
  EXPECT_GT(result.error().size(), std::string("failed to launch browser: ").size());
  std::filesystem::remove_all(dir);
}

TEST(FitMainWindow, NewLogicalSize) {
  using framework::Monitor;
  const Monitor tall_hidpi{0, 0, 3600, 1800, 2};  // 900 logical pixels high
  const Monitor full_hd{0, 0, 1920, 1080, 1};
  struct Case {
    const char* name;
    std::uint32_t height;
    int scale, inner_width;
    std::optional<Monitor> monitor;
    int width, new_height;
  };
  // The height request is in logical pixels and is held between 560 and the monitor's logical
  // height less 64: 1800 / 2 - 64 = 836. On a short monitor the minimum wins, as 600 - 64 = 536
  // still gives 560. The width is the inner width divided by the scale and rounded: 1961 / 2 =
  // 980.5 gives 981. Both sides also stay within 32767 physical pixels, so at scale 2 the height
  // ends at 16383.
  const Case cases[] = {
      {"below the minimum", 400, 2, 1960, tall_hidpi, 980, 560},
      {"above the monitor's limit", 2000, 2, 1960, tall_hidpi, 980, 836},
      {"within the limits", 700, 2, 1960, tall_hidpi, 980, 700},
      {"at the limit", 836, 2, 1960, tall_hidpi, 980, 836},
      {"exactly the minimum", 560, 2, 1960, tall_hidpi, 980, 560},
      {"one below the minimum", 559, 2, 1960, tall_hidpi, 980, 560},
      {"full HD, scale 1", 2000, 1, 980, full_hd, 980, 1016},
      {"limit cut toward zero", 2000, 2, 1960, Monitor{0, 0, 3600, 1801, 2}, 980, 836},
      {"short monitor: 600 logical", 2000, 2, 1960, Monitor{0, 0, 2400, 1200, 2}, 980, 560},
      {"short monitor, small request", 400, 2, 1960, Monitor{0, 0, 2400, 1200, 2}, 980, 560},
      {"short monitor, in-between", 600, 1, 980, Monitor{0, 0, 1000, 623, 1}, 980, 560},
      {"monitor of 624 logical", 2000, 1, 980, Monitor{0, 0, 1000, 624, 1}, 980, 560},
      {"monitor of 625 logical", 2000, 1, 980, Monitor{0, 0, 1000, 625, 1}, 980, 561},
      {"no monitor: no upper limit", 5000, 1, 980, std::nullopt, 980, 5000},
      {"no monitor: still the minimum", 100, 1, 980, std::nullopt, 980, 560},
      {"no monitor: X11 limit", 100000, 1, 980, std::nullopt, 980, 32767},
      {"no monitor: X11 limit at scale 2", 4294967295u, 2, 1960, std::nullopt, 980, 16383},
      {"width 980.5 rounds away from zero", 700, 2, 1961, tall_hidpi, 981, 700},
      {"width 979.5 rounds away from zero", 700, 2, 1959, tall_hidpi, 980, 700},
      {"width at least 1", 700, 2, 0, tall_hidpi, 1, 700},
      {"width 0.5 rounds to 1", 700, 2, 1, tall_hidpi, 1, 700},
      {"width within the X11 limit", 700, 1, 70000, full_hd, 32767, 700},
      {"scale 0 read as 1", 700, 0, 980, full_hd, 980, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    framework::Size size = window::fitted_main_size(c.height, c.scale, c.inner_width, c.monitor);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.new_height);
  }
}

TEST(FitMainWindow, TopEdgeStaysUnlessTheScreenForcesAMove) {
  using framework::Position;
  using framework::Rect;
  const Rect screen{0, 0, 1280, 800};
  const Rect below_a_panel{0, 30, 1280, 770};  // a 30 px panel at the top
  struct Case {
    const char* name;
    Position frame;
    int frame_height;
    std::optional<Rect> area;
    // Empty means that the window is left where it is.
    std::optional<Position> moved;
  };
  // A window moves when its lower edge passes the bottom of the area, and then just far enough: 45
  // + 756 = 801 against 800 moves it up by one. It never goes above the area's top, so a frame of
  // 900 in a height of 800 lands at 0 and not at -100. A frame that starts above the area but ends
  // inside it stays, and x is kept throughout. On the second monitor 1080 - 700 gives 380.
  const Case cases[] = {
      {"fits: stays", {150, 40}, 756, screen, std::nullopt},
      {"fits to the last pixel: stays", {150, 44}, 756, screen, std::nullopt},
      {"one pixel past the bottom: up by one", {150, 45}, 756, screen, Position{150, 44}},
      {"well past the bottom: up to the edge", {150, 300}, 600, screen, Position{150, 200}},
      {"taller than the area: at its top", {150, 300}, 900, screen, Position{150, 0}},
      {"above a top panel, fits: stays", {150, 10}, 600, below_a_panel, std::nullopt},
      {"above a top panel and too tall: at its edge",
       {150, 10},
       900,
       below_a_panel,
       Position{150, 30}},
      {"below a top panel, fits: stays", {150, 30}, 770, below_a_panel, std::nullopt},
      {"the bottom two pixels past: up by two", {150, 32}, 770, below_a_panel, Position{150, 30}},
      {"second monitor", {1400, 900}, 700, Rect{1280, 0, 1920, 1080}, Position{1400, 380}},
      {"no work area known: stays", {150, 300}, 900, std::nullopt, std::nullopt},
      {"an empty work area: stays", {150, 300}, 900, Rect{0, 0, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Position> got = window::kept_main_position(c.frame, c.frame_height, c.area);
    // Stops the test on a mismatch, so that the expected position is not read when there is none.
    ASSERT_EQ(got.has_value(), c.moved.has_value());
    if (got) {
      EXPECT_EQ(got->x, c.moved->x);
      EXPECT_EQ(got->y, c.moved->y);
    }
  }
}

TEST(ShellCommands, PlatformIsLinux) {
  EXPECT_EQ(window::get_platform(), "linux");
}

TEST(ShellCommands, SetLocaleStoresTheTextUnchanged) {
  // Spaces, an empty string and an unknown name must come back exactly as given, with no trimming
  // or checking. The locale is global and isn't restored, so "en" comes last and is what remains
  // set afterwards.
  for (const char* locale : {"pt-BR", " xx ", "", "en"}) {
    window::set_locale(locale);
    EXPECT_EQ(state::CURRENT_LOCALE.get(), locale);
  }
}

}  // namespace
