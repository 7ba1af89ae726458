// Helpers shared by the core tests: scratch directories and files, child processes, the X
// clipboard as other clients see it (xclip and the GTK fixture), and test images.
// No X11 header here: the test files include gtest first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "history/images.hpp"
#include "platform/pasteboard.hpp"

namespace test_support {

// --- files

// A private temporary directory, removed with its contents at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the directory could not be made.
  const std::filesystem::path& path() const { return path_; }
  std::string path(const std::string& name) const { return (path_ / name).string(); }
  // Writes `bytes` to `name` inside the directory; gives the file's path.
  std::string file(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The permission bits of `path`; 0 when it does not exist.
unsigned mode_of(const std::filesystem::path& path);

// --- child processes

// Starts argv (searched in PATH) with stdin from the file `in` and stdout to the file `out`
// (/dev/null when empty) or to `stdout_fd`, stderr to /dev/null. xclip forks a server that
// keeps inherited pipes, so its input and output go through files, never pipes. -1 on failure.
pid_t spawn(const std::vector<std::string>& argv, const std::string& in = {},
            const std::string& out = {}, int stdout_fd = -1);

// The exit status of `pid`; -1 when it did not exit normally or cannot be waited for.
int wait_exit(pid_t pid);

// Polls `done` every 10 ms until it holds or `limit` has passed; gives its last answer.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// --- the clipboard of $DISPLAY seen from other clients

// Held by every test that uses the clipboard: test processes running in parallel (ctest -j) on
// one X server take turns through a per-display lock file. Holds nothing without $DISPLAY. Let go
// with an empty clipboard: an owner left behind (this process's, or a fixture's that is being
// ended) would otherwise change hands when it goes, in the middle of the next holder's test.
class ClipboardLock {
 public:
  ClipboardLock();
  ~ClipboardLock();
  ClipboardLock(const ClipboardLock&) = delete;
  ClipboardLock& operator=(const ClipboardLock&) = delete;

 private:
  int fd_ = -1;
};

// xclip takes the selection with `bytes` as `target` (its default UTF8_STRING when empty). Waits
// until xclip owns it, known by the bytes it serves: xclip's foreground process exits before its
// server takes the selection, and a change of hands meanwhile may be another client's.
bool xclip_in(platform::pasteboard::Selection s, const std::string& target,
              const std::string& bytes);

// What xclip reads from the selection as `target` (its default when empty); nothing when it
// fails.
std::optional<std::string> xclip_out(platform::pasteboard::Selection s, const std::string& target);

// The GTK fixture owning CLIPBOARD with several targets at once (target, bytes); the offered
// bytes are kept in files in `dir`. With `exit_after_ms` it quits by itself that long after
// taking the clipboard, handing it to the clipboard manager first. Killed when it goes out of
// scope.
class GtkOwner {
 public:
  GtkOwner(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& offers,
           int exit_after_ms = -1);
  ~GtkOwner();
  GtkOwner(const GtkOwner&) = delete;
  GtkOwner& operator=(const GtkOwner&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  // Waits until it ends by itself; its exit status.
  int wait();

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The copier fixture (tests/fixtures/copier.c) with its options and text. Killed when it goes out
// of scope.
class Copier {
 public:
  Copier(const std::vector<std::string>& options, const std::string& text);
  ~Copier();
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  bool ready() const { return pid_ > 0; }
  // Waits until it ends by itself; its exit status.
  int wait();

 private:
  pid_t pid_ = -1;
};

// The fixture owning CLIPBOARD that never answers a request. Killed when it goes out of scope.
class SilentOwner {
 public:
  SilentOwner();
  ~SilentOwner();
  SilentOwner(const SilentOwner&) = delete;
  SilentOwner& operator=(const SilentOwner&) = delete;

  bool ready() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// --- images and encodings

// Standard Base64 decoded up to the first character outside its alphabet.
std::string unbase64(std::string_view text);

// Random pixels from `seed`; alpha 255 throughout when `opaque`.
images::RgbaImage random_image(std::uint32_t w, std::uint32_t h, bool opaque, unsigned seed);

enum class TiffLayout {
  Plain,      // uncompressed, libtiff's default strips
  LzwStrips,  // LZW-compressed strips of three rows
};

// An 8-bit RGBA TIFF (unassociated alpha) of `img` written by libtiff.
std::string tiff_of(const images::RgbaImage& img, TiffLayout layout = TiffLayout::Plain);

// `img` as PNG by the product's encoder.
std::string png_of(const images::RgbaImage& img);

// A PNG of only its signature and an IHDR (valid CRC) declaring `w` x `h` pixels, no pixel data.
std::string png_header_only(std::uint32_t w, std::uint32_t h);

// Reads a PNG the way strict readers do, independently of the product's decoder, in two ways that
// must both accept it: a walk over the chunks checks every CRC (IHDR first, IEND last and empty,
// nothing after it), and libpng's png_read_png decodes it, checking the CRCs (IEND's included)
// and the zlib stream. 8-bit RGB and RGBA only. The error holds "chunks: " and the walk's first
// fault, and/or "libpng: " and libpng's message.
std::expected<images::RgbaImage, std::string> strict_png_decode(std::string_view png);

// --- commands

struct CommandAnswer {
  bool handled = false;    // false: no command has that name
  std::optional<bool> ok;  // resolved (true) or rejected (false); nothing if never answered
  std::string text;        // the result's JSON text, or the rejection text
};

// Calls a command through the dispatcher with no windows behind it, and waits up to 10 s for the
// answer of a command that runs as a task.
CommandAnswer dispatch_call(const std::string& command, const nlohmann::json& args);

// Sets an environment variable (unsets it for nullopt or a null text) for one scope, then puts
// the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ScopedEnv(const char* name, const char* value)
      : ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace test_support
