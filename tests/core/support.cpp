#include "support.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "dispatch.hpp"
#include "framework/app.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include <gtest/gtest.h>
#include <tiffio.h>

namespace test_support {

namespace fs = std::filesystem;
namespace pb = platform::pasteboard;

// --- files

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "parvelin-test-XXXXXX").string();
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name, const std::string& bytes) const {
  std::string p = path(name);
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// --- child processes

pid_t spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
            int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --- the clipboard of $DISPLAY seen from other clients

ClipboardLock::ClipboardLock() {
  const char* display = std::getenv("DISPLAY");
  if (!display) return;
  std::string name = display;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '/' || c == ':'; }, '_');
  fd_ = open((fs::temp_directory_path() / ("parvelin-clipboard" + name + ".lock")).c_str(),
             O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ >= 0) flock(fd_, LOCK_EX);
}

ClipboardLock::~ClipboardLock() {
  if (fd_ >= 0) close(fd_);
}

namespace {

const char* selection_name(pb::Selection s) {
  return s == pb::Selection::Clipboard ? "clipboard" : "primary";
}

}  // namespace

bool xclip_in(pb::Selection s, const std::string& target, const std::string& bytes) {
  TempDir dir;
  auto before = pb::owner(s);
  std::vector<std::string> argv{"xclip", "-selection", selection_name(s)};
  if (!target.empty()) argv.insert(argv.end(), {"-t", target});
  argv.push_back("-i");
  if (wait_exit(spawn(argv, dir.file("in", bytes))) != 0) return false;
  return eventually([&] {
    auto now = pb::owner(s);
    return now && !now->ours && (!before || now->window != before->window);
  });
}

std::optional<std::string> xclip_out(pb::Selection s, const std::string& target) {
  TempDir dir;
  std::string out = dir.path("out");
  std::vector<std::string> argv{"xclip", "-selection", selection_name(s), "-o"};
  if (!target.empty()) argv.insert(argv.end(), {"-t", target});
  if (wait_exit(spawn(argv, {}, out)) != 0) return std::nullopt;
  return read_file(out);
}

GtkOwner::GtkOwner(const TempDir& dir,
                   const std::vector<std::pair<std::string, std::string>>& offers) {
  std::vector<std::string> argv{PARVELIN_CLIP_OWNER};
  for (std::size_t i = 0; i < offers.size(); ++i)
    argv.push_back(offers[i].first + "=" + dir.file("offer" + std::to_string(i), offers[i].second));
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = spawn(argv, {}, {}, fds[1]);
  close(fds[1]);
  char c;
  std::string line;
  while (read(fds[0], &c, 1) == 1 && c != '\n')
    line += c;
  close(fds[0]);
  ready_ = pid_ > 0 && line == "ready";
}

GtkOwner::~GtkOwner() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// --- images and encodings

std::string unbase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) break;
    acc = acc << 6 | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char(acc >> bits);
    }
  }
  return out;
}

ai::RgbaImage random_image(std::uint32_t w, std::uint32_t h, bool opaque, unsigned seed) {
  std::mt19937 rng(seed);
  ai::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    img.pixels[i] = (opaque && i % 4 == 3) ? 255 : static_cast<std::uint8_t>(rng());
  return img;
}

std::string tiff_of(const ai::RgbaImage& img, TiffLayout layout) {
  TempDir dir;
  const fs::path path = dir.path() / "picture.tif";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, img.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, img.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (layout == TiffLayout::LzwStrips) TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  if (layout == TiffLayout::LzwStrips) TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    std::vector<std::uint8_t> row(img.pixels.begin() + std::ptrdiff_t(y) * img.width * 4,
                                  img.pixels.begin() + std::ptrdiff_t(y + 1) * img.width * 4);
    EXPECT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  TIFFClose(tif);
  return read_file(path);
}

std::string png_of(const ai::RgbaImage& img) {
  return ai::png_encode_rgba(img.width, img.height, img.pixels).value();
}

CommandAnswer dispatch_call(const std::string& command, const nlohmann::json& args) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    CommandAnswer answer;
  };
  auto shared = std::make_shared<Shared>();
  framework::AppHandle app(nullptr);
  framework::Responder responder([shared](bool ok, std::string text) {
    std::lock_guard lock(shared->mutex);
    shared->answer.ok = ok;
    shared->answer.text = std::move(text);
    shared->answered.notify_all();
  });
  std::string label = "main";
  nlohmann::json own_args = args;  // the dispatcher may take the call's arguments
  bool handled =
      dispatch::dispatch_command(app, framework::Call{command, own_args, label, responder});
  std::unique_lock lock(shared->mutex);
  if (handled)
    shared->answered.wait_for(lock, std::chrono::seconds(10),
                              [&] { return shared->answer.ok.has_value(); });
  CommandAnswer answer = shared->answer;
  answer.handled = handled;
  return answer;
}

}  // namespace test_support
