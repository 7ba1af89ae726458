// Clipboard commands and clipboard images against the real X server, with xclip and the GTK
// fixture as the other client. Skipped without $DISPLAY.
#include "clipboard_commands.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "ai/image.hpp"
#include "history.hpp"
#include "platform/pasteboard.hpp"

namespace {

namespace fs = std::filesystem;
namespace pb = platform::pasteboard;
using namespace std::chrono_literals;

constexpr const char* kNoText =
    "clipboard error: The clipboard contents were not available in the requested format or the "
    "clipboard is empty.";

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "parvelin-clip-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string file(const std::string& name, const std::string& bytes) const {
    std::ofstream(path / name, std::ios::binary) << bytes;
    return (path / name).string();
  }
};

// stdin from `in`, stdout to `out` (files; /dev/null when empty) or to `stdout_fd`.
pid_t spawn(const std::vector<std::string>& argv, const std::string& in = {},
            const std::string& out = {}, int stdout_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
  if (stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

template <class Predicate>
bool eventually(Predicate done) {
  auto end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// xclip owns CLIPBOARD with `bytes` as `target` (UTF8_STRING when empty).
bool xclip_in(const std::string& target, const std::string& bytes) {
  TempDir dir;
  auto before = pb::owner(pb::Selection::Clipboard);
  std::vector<std::string> argv{"xclip", "-selection", "clipboard"};
  if (!target.empty()) argv.insert(argv.end(), {"-t", target});
  argv.push_back("-i");
  if (wait_exit(spawn(argv, dir.file("in", bytes))) != 0) return false;
  return eventually([&] {
    auto now = pb::owner(pb::Selection::Clipboard);
    return now && !now->ours && (!before || now->window != before->window);
  });
}

std::optional<std::string> xclip_out(const std::string& target) {
  TempDir dir;
  std::string out = (dir.path / "out").string();
  std::vector<std::string> argv{"xclip", "-selection", "clipboard", "-o"};
  if (!target.empty()) argv.insert(argv.end(), {"-t", target});
  if (wait_exit(spawn(argv, {}, out)) != 0) return std::nullopt;
  std::ifstream in(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The GTK fixture owning CLIPBOARD with several targets at once.
class GtkOwner {
 public:
  GtkOwner(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& offers) {
    std::vector<std::string> argv{PARVELIN_CLIP_OWNER};
    for (std::size_t i = 0; i < offers.size(); ++i)
      argv.push_back(offers[i].first + "=" +
                     dir.file("offer" + std::to_string(i), offers[i].second));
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
  ~GtkOwner() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

ai::RgbaImage picture(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  ai::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    img.pixels[i] = std::uint8_t(rng());
  return img;
}

std::string unbase64(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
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

// 8-bit RGBA TIFF (unassociated alpha) written by libtiff.
std::string tiff_of(const ai::RgbaImage& img, const TempDir& dir) {
  const fs::path path = dir.path / "picture.tif";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, img.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, img.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    std::vector<std::uint8_t> row(img.pixels.begin() + std::ptrdiff_t(y) * img.width * 4,
                                  img.pixels.begin() + std::ptrdiff_t(y + 1) * img.width * 4);
    TIFFWriteScanline(tif, row.data(), y, 0);
  }
  TIFFClose(tif);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string png_of(const ai::RgbaImage& img) {
  return ai::png_encode_rgba(img.width, img.height, img.pixels).value();
}

// Tests that touch the clipboard may run as parallel processes on one X server: they take the
// same per-display lock as the other clipboard tests.
class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    std::string name = std::getenv("DISPLAY");
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '/' || c == ':'; }, '_');
    lock_ = open((fs::temp_directory_path() / ("parvelin-clipboard" + name + ".lock")).c_str(),
                 O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ >= 0) flock(lock_, LOCK_EX);
  }
  void TearDown() override {
    if (std::getenv("DISPLAY")) (void)pb::clear();
    if (lock_ >= 0) close(lock_);
  }

 private:
  int lock_ = -1;
};

const auto kApp = models::InstalledApp{"Fixture App", "fixture-app", std::nullopt};

TEST_F(Clipboard, SnapshotReadsTextThenAsksForTheApplication) {
  struct Case {
    std::string target;
    std::string bytes;
    std::optional<std::string> text;  // nothing: the no-text error
  };
  std::string big(300'000, 'z');
  const Case cases[] = {
      {"", "hello", "hello"},
      {"", "h\xc3\xa9llo \xe4\xb8\xad", "h\xc3\xa9llo \xe4\xb8\xad"},
      {"", "", ""},
      {"", big, big},
      {"image/png", png_of(picture(4, 4, 1)), std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(xclip_in(c.target, c.bytes));
    int asked = 0;
    auto snapshot = clipboard_commands::read_clipboard_snapshot([&] {
      ++asked;
      return std::optional(kApp);
    });
    if (c.text) {
      ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
      EXPECT_EQ(snapshot->text.size(), c.text->size());
      EXPECT_TRUE(snapshot->text == *c.text);
      EXPECT_EQ(snapshot->source_app, kApp);
      EXPECT_EQ(asked, 1);
    } else {
      ASSERT_FALSE(snapshot.has_value());
      EXPECT_EQ(snapshot.error(), kNoText);
      EXPECT_EQ(asked, 0);
    }
  }
  ASSERT_TRUE(pb::clear().has_value());
  auto empty = clipboard_commands::read_clipboard_snapshot([] { return std::optional(kApp); });
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), kNoText);
}

TEST_F(Clipboard, WriteIsSeenByOtherClients) {
  for (std::string text : {"", "copy me", "line one\nline two \xe2\x9c\x93"}) {
    ASSERT_TRUE(clipboard_commands::write_clipboard(text).has_value());
    EXPECT_EQ(xclip_out("UTF8_STRING"), text);
    auto back = clipboard_commands::read_clipboard_snapshot([] { return std::nullopt; });
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->text, text);
    EXPECT_EQ(back->source_app, std::nullopt);
  }
  nlohmann::ordered_json j = models::ClipboardSnapshot{"t", kApp};
  EXPECT_EQ(j.dump(),
            R"({"text":"t","sourceApp":{"name":"Fixture App","id":"fixture-app","path":null}})");
}

TEST_F(Clipboard, ImagePresenceAndPreview) {
  const ai::RgbaImage wide = picture(200, 100, 2), wider = picture(600, 300, 3);
  struct Case {
    std::string target;
    std::string bytes;
    bool present;
    std::optional<ai::Size> preview;
    std::string signature;
  };
  // The signatures are computed here from the pixels, independently of the clipboard path.
  const Case cases[] = {
      {"image/png", png_of(wide), true, ai::Size{200, 100},
       ai::image_signature(200, 100, wide.pixels)},
      {"image/png", png_of(wider), true, ai::Size{256, 128},
       ai::image_signature(600, 300, wider.pixels)},
      {"image/png", "\x89PNG\r\n\x1a\n corrupt", true, std::nullopt, ""},
      {"", "only text", false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(xclip_in(c.target, c.bytes));
    EXPECT_EQ(ai::has_clipboard_image_format_impl(), c.present) << c.target;
    auto preview = ai::clipboard_image_preview();
    ASSERT_EQ(preview.has_value(), c.preview.has_value());
    if (!preview) continue;
    EXPECT_EQ(preview->signature, c.signature);
    ASSERT_TRUE(preview->data_url.starts_with("data:image/png;base64,"));
    auto thumb = ai::decode_image(unbase64(std::string_view(preview->data_url).substr(22)));
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(ai::Size(thumb->image.width, thumb->image.height), *c.preview);
  }
  ASSERT_TRUE(pb::clear().has_value());
  EXPECT_FALSE(ai::has_clipboard_image_format_impl());
  EXPECT_FALSE(ai::clipboard_image_preview().has_value());
}

TEST_F(Clipboard, PngIsPreferredOverTiffAndJpeg) {
  TempDir dir;
  const ai::RgbaImage a = picture(20, 10, 4), b = picture(30, 15, 5);
  const std::string tiff_a = tiff_of(a, dir), png_a = png_of(a), png_b = png_of(b);
  const std::string sig_a = ai::image_signature(a.width, a.height, a.pixels);
  const std::string sig_b = ai::image_signature(b.width, b.height, b.pixels);
  struct Case {
    std::vector<std::pair<std::string, std::string>> offers;
    std::optional<std::string> signature;
  };
  const Case cases[] = {
      {{{"image/tiff", tiff_a}, {"image/png", png_b}}, sig_b},
      {{{"image/jpeg", png_a}, {"image/tiff", tiff_a}}, sig_a},
      {{{"text/plain", "x"}, {"image/tiff", tiff_a}}, sig_a},  // same pixels as from PNG
      {{{"image/jpeg", png_a}, {"text/plain", "x"}}, sig_a},   // the bytes decide the format
      {{{"image/tiff", tiff_a}, {"image/png", "\x89PNG\r\n\x1a\n bad"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    GtkOwner owner(dir, c.offers);
    ASSERT_TRUE(owner.ready());
    EXPECT_TRUE(ai::has_clipboard_image_format_impl());
    auto image = ai::read_clipboard_image_rgba();
    ASSERT_EQ(image.has_value(), c.signature.has_value()) << c.offers[0].first;
    if (image) {
      EXPECT_EQ(ai::image_signature(image->width, image->height, image->pixels), *c.signature);
    }
  }
}

class ClipboardHistory : public Clipboard {
 protected:
  void SetUp() override {
    Clipboard::SetUp();
    if (IsSkipped()) return;
    auto opened = db::open_db(dir_.path);
    ASSERT_TRUE(opened.has_value());
    db_ = *opened;
  }
  TempDir dir_;
  std::shared_ptr<db::Db> db_;
};

TEST_F(ClipboardHistory, ScreenshotFromTheClipboardAndBack) {
  const ai::RgbaImage img = picture(200, 100, 6);
  ASSERT_TRUE(xclip_in("image/png", png_of(img)));
  const auto preview = ai::clipboard_image_preview();
  ASSERT_TRUE(preview.has_value());

  auto saved = db::save_screenshot_history(*db_, {std::nullopt, true});
  ASSERT_TRUE(saved.has_value()) << saved.error().display();
  ASSERT_TRUE(saved->kept);
  auto again = db::save_screenshot_history(*db_, {std::nullopt, true});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->reason, "duplicate image");
  {
    auto c = db_->conn();
    auto s = db::Statement::prepare(c, "SELECT image_signature FROM clipboard_history");
    ASSERT_TRUE(s.has_value() && s->step().value_or(false));
    EXPECT_EQ(s->column_text(0), preview->signature);
  }

  ASSERT_TRUE(xclip_in("", "just text"));
  auto none = db::save_screenshot_history(*db_, {std::nullopt, false});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display(), "clipboard error: No image on the clipboard.");

  auto loaded = db::load_screenshot_to_clipboard(*db_, *saved->id);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  auto png = xclip_out("image/png");
  ASSERT_TRUE(png.has_value());
  auto back = ai::decode_image(*png);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->image.width, 200u);
  EXPECT_EQ(back->image.height, 100u);
  EXPECT_TRUE(back->image.pixels == img.pixels);
}

}  // namespace
