/*
 * Runs other programs, fills and reads scratch files, and makes or checks images, so that tests
 * can judge the clipboard and encoded bytes from outside the code under test. Child processes
 * start in spawn and are reaped by wait_exit; the clipboard fixtures go through start_owner, which
 * blocks until the child reports that it is ready, and stop_owner, which kills it. Strict PNG
 * checking joins a hand-written chunk walk with a libpng decode. Before main() the last namespace
 * may also hook a listener into gtest that turns unexplained skips into a failed process.
 */
#include "support.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

namespace test_support {

namespace fs = std::filesystem;
namespace pb = platform::pasteboard;

// --- files

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "parvelin-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so the buffer must be writable and is
  // the real path afterwards. On failure path_ stays empty, which the destructor checks.
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps remove_all from throwing out of a destructor.
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name, const std::string& bytes) const {
  std::string p = path(name);
  // The stream is a temporary, so it is flushed and closed at the end of this statement. A child
  // given the returned path sees all the bytes.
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
  // The mask keeps the setuid, setgid and sticky bits as well as the nine rwx bits, and drops the
  // file type.
  return st.st_mode & 07777;
}

// --- child processes

pid_t spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
            int stdout_fd) {
  // These actions run in the child, in the order added, before the program starts; the parent's
  // own descriptors stay as they are.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
  // A given descriptor wins over `out`. dup2 leaves close-on-exec off on the copy, so a pipe made
  // with O_CLOEXEC reaches the child as its stdout and under no other number.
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
  // The array holds pointers into argv's strings, which outlive the call, and must end with a null
  // pointer.
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns an error number instead of -1, so any nonzero result is mapped to the -1
  // that callers test for.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  // A negative pid must not reach waitpid: -1 there means any child, and would reap one that
  // belongs to someone else.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --- the clipboard of $DISPLAY seen from other clients

ClipboardLock::ClipboardLock() {
  const char* display = std::getenv("DISPLAY");
  if (!display) return;
  std::string name = display;
  // ':' and '/' become '_' so that the name stays a single path component: display ":1" gives
  // "parvelin-clipboard_1.lock".
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '/' || c == ':'; }, '_');
  // An flock belongs to the open file description, which children would share. Without O_CLOEXEC a
  // background xclip server could keep the lock after this process has let it go.
  fd_ = open((fs::temp_directory_path() / ("parvelin-clipboard" + name + ".lock")).c_str(),
             O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Blocks until the current holder closes its descriptor. When the file could not be opened, the
  // test goes on without a lock and the destructor does nothing.
  if (fd_ >= 0) flock(fd_, LOCK_EX);
}

ClipboardLock::~ClipboardLock() {
  if (fd_ < 0) return;
  // Emptied by this process and synced: whoever owned the clipboard has lost it before the next
  // holder starts counting its changes.
  (void)pb::clear();
  (void)pb::synced_change_count();
  // Closing releases the lock, so it has to come after the clipboard has been emptied and synced.
  close(fd_);
}

namespace {

const char* selection_name(pb::Selection s) {
  return s == pb::Selection::Clipboard ? "clipboard" : "primary";
}

}  // namespace

bool xclip_in(pb::Selection s, const std::string& target, const std::string& bytes) {
  TempDir dir;
  // Owner and count are taken before xclip starts; read later, they could already include its
  // takeover and the change would go unnoticed.
  auto before = pb::owner(s);
  auto changes = pb::synced_change_count();
  std::vector<std::string> argv{"xclip", "-selection", selection_name(s)};
  if (!target.empty()) argv.insert(argv.end(), {"-t", target});
  argv.push_back("-i");
  if (wait_exit(spawn(argv, dir.file("in", bytes))) != 0) return false;
  // Only the bytes served prove that the new owner is this xclip, but reading them costs another
  // process, so the cheap ownership checks come first. PRIMARY has no count here and relies on the
  // window id alone.
  return eventually([&] {
    auto now = pb::owner(s);
    if (!now || now->ours) return false;
    // A new client can be given the window id of one that has gone; the CLIPBOARD's ownership
    // count still tells that it changed hands.
    bool changed = (s == pb::Selection::Clipboard && pb::synced_change_count() > changes) ||
                   !before || now->window != before->window;
    return changed && xclip_out(s, target) == bytes;
  });
}

std::optional<std::string> xclip_out(pb::Selection s, const std::string& target) {
  TempDir dir;
  std::string out = dir.path("out");
  std::vector<std::string> argv{"xclip", "-selection", selection_name(s), "-o"};
  if (!target.empty()) argv.insert(argv.end(), {"-t", target});
  // A failed xclip gives nullopt, which keeps it apart from a selection that is present but empty.
  if (wait_exit(spawn(argv, {}, out)) != 0) return std::nullopt;
  return read_file(out);
}

namespace {

// Starts a fixture that prints "ready" once it owns the clipboard; -1 when it fails to.
pid_t start_owner(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = spawn(argv, {}, {}, fds[1]);
  // The parent must drop its write end, or the loop below would never see end of file when the
  // child dies without printing. After a failed spawn this also makes the first read return at
  // once.
  close(fds[1]);
  char c;
  std::string line;
  while (read(fds[0], &c, 1) == 1 && c != '\n')
    line += c;
  close(fds[0]);
  // A child that printed anything else, or nothing, is killed and reaped here, so callers never
  // hold the pid of a fixture that does not own the clipboard.
  if (pid > 0 && line != "ready") {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

void stop_owner(pid_t pid) {
  // The check matters because kill with -1 signals every process it may reach, and 0 the caller's
  // own group. Waiting after the kill leaves no zombie.
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace

GtkOwner::GtkOwner(const TempDir& dir,
                   const std::vector<std::pair<std::string, std::string>>& offers,
                   int exit_after_ms) {
  std::vector<std::string> argv{PARVELIN_CLIP_OWNER};
  if (exit_after_ms >= 0) argv.insert(argv.end(), {"--exit-after", std::to_string(exit_after_ms)});
  // Each argument is target=path. The files are named by index because a target such as
  // "text/plain" contains a slash: the first offer becomes "text/plain=<dir>/offer0".
  for (std::size_t i = 0; i < offers.size(); ++i)
    argv.push_back(offers[i].first + "=" + dir.file("offer" + std::to_string(i), offers[i].second));
  pid_ = start_owner(argv);
  // Kept apart from pid_, so ready() still holds after wait() has given the pid up.
  ready_ = pid_ > 0;
}

GtkOwner::~GtkOwner() {
  stop_owner(pid_);
}

int GtkOwner::wait() {
  // Resetting pid_ keeps the destructor from killing a pid that has been reaped and may belong to
  // another process by then.
  return wait_exit(std::exchange(pid_, -1));
}

Copier::Copier(const std::vector<std::string>& options, const std::string& text) {
  std::vector<std::string> argv{PARVELIN_COPIER};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(text);
  pid_ = start_owner(argv);
}

Copier::~Copier() {
  stop_owner(pid_);
}

int Copier::wait() {
  // As in GtkOwner, the pid is given up first; here ready() is derived from it and turns false.
  return wait_exit(std::exchange(pid_, -1));
}

SilentOwner::SilentOwner() : pid_(start_owner({PARVELIN_SILENT_OWNER})) {}

SilentOwner::~SilentOwner() {
  stop_owner(pid_);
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
  // Takes six bits per character and emits a byte once eight are waiting: "TWFu" gives "Man".
  // Older bits stay in acc above the waiting ones, but the cast to char cuts them off. "QQ=="
  // gives "A": '=' ends the loop and the four bits left over are dropped.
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

images::RgbaImage random_image(std::uint32_t w, std::uint32_t h, bool opaque, unsigned seed) {
  // mt19937's sequence is fixed by the C++ standard, so a seed gives the same image everywhere. An
  // opaque image draws no number for alpha, so its colours differ from the non-opaque image of the
  // same seed after the first pixel.
  std::mt19937 rng(seed);
  images::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    img.pixels[i] = (opaque && i % 4 == 3) ? 255 : static_cast<std::uint8_t>(rng());
  return img;
}

std::string tiff_of(const images::RgbaImage& img, TiffLayout layout) {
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
  // Declares the fourth sample as straight alpha, not multiplied into the colours, to match the
  // pixels of `img`.
  std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  // Seven rows, for example, make strips of 3, 3 and 1, so a reader has to handle a short last
  // strip.
  if (layout == TiffLayout::LzwStrips) TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    // The row is copied because TIFFWriteScanline takes a non-const buffer. Widening y first keeps
    // the offset from wrapping at 32 bits.
    std::vector<std::uint8_t> row(img.pixels.begin() + std::ptrdiff_t(y) * img.width * 4,
                                  img.pixels.begin() + std::ptrdiff_t(y + 1) * img.width * 4);
    EXPECT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  // Closing writes out the last strip and the directory, so the file must not be read before this.
  TIFFClose(tif);
  return read_file(path);
}

std::string png_of(const images::RgbaImage& img) {
  // value() throws when encoding fails, so a test stops here instead of going on with empty bytes.
  return images::png_encode_rgba(img.width, img.height, img.pixels).value();
}

namespace {

std::uint32_t be32(std::string_view s, std::size_t at) {
  // Each char goes through uint8_t first, since a signed char above 0x7f would smear ones over the
  // higher bytes. The caller must make sure that four bytes exist at `at`.
  return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint8_t(s[at + 3]);
}

// The first structural or CRC fault of the chunk sequence, or an empty text.
std::string chunk_fault(std::string_view png) {
  using namespace std::string_view_literals;
  if (!png.starts_with("\x89PNG\r\n\x1a\n"sv)) return "no PNG signature";
  std::size_t at = 8;
  int idat = 0;
  for (int index = 0;; ++index) {
    // Twelve bytes are the least a chunk can take: length, type and CRC. The subtraction cannot
    // wrap, because the length check below keeps `at` within the input.
    if (png.size() - at < 12) return "chunk " + std::to_string(index) + " is cut short";
    const std::uint32_t length = be32(png, at);
    const std::string type(png.substr(at + 4, 4));
    // Compares against what is left instead of adding to `at`, so a huge declared length cannot
    // overflow the sum.
    if (length > 0x7fffffffu || png.size() - at - 12 < length) return type + ": bad length";
    const std::uint32_t stored = be32(png, at + 8 + length);
    // The CRC covers type and data but not the length field. For an IHDR at 8 with 13 data bytes
    // it sums 17 bytes from 12, is stored at 29, and the next chunk starts at 33.
    const uLong computed =
        crc32_z(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), 4 + std::size_t(length));
    if (stored != computed) {
      char text[64];
      std::snprintf(text, sizeof text, ": CRC %08x, want %08lx", stored, computed);
      return type + text;
    }
    if (index == 0 && type != "IHDR") return "first chunk is " + type;
    idat += type == "IDAT";
    at += 12 + std::size_t(length);
    // The only way to a clean result: a sequence that runs out before IEND ends at the "cut short"
    // check instead.
    if (type == "IEND") {
      if (length != 0) return "IEND is not empty";
      if (at != png.size()) return "bytes after IEND";
      return idat > 0 ? "" : "no IDAT";
    }
  }
}

// Shared by the libpng callbacks: the read position for on_read, and the text that on_error leaves
// for libpng_decode.
struct PngReader {
  std::string_view bytes;
  std::size_t at = 0;
  char message[200]{};
};

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  // png_error does not return, so the copy below runs only when enough bytes are left.
  if (reader->bytes.size() - reader->at < length) png_error(png, "read past the end");
  std::memcpy(out, reader->bytes.data() + reader->at, length);
  reader->at += length;
}

void on_error(png_structp png, png_const_charp message) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", message);
  // libpng does not allow an error handler to return; this jumps back to the setjmp in
  // read_whole_png.
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Only trivially destructible locals here: libpng leaves through longjmp.
bool read_whole_png(png_structp png, png_infop info, PngReader* reader) {
  // Returns zero when first called and nonzero when on_error jumps back, so it must be set before
  // any libpng call that can fail.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, reader, on_read);
  // Makes a bad CRC fatal in ancillary chunks too, where libpng would by default warn and discard
  // the chunk.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  // Lifts libpng's default limit of one million pixels per side, so a large image is not refused
  // for its size alone.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  // Reads IEND too (png_read_end), where the simplified API stops after the last row.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

// png_read_png's answer for 8-bit RGB or RGBA, converted to RGBA.
std::expected<images::RgbaImage, std::string> libpng_decode(std::string_view bytes) {
  PngReader reader{bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
  if (!png) return std::unexpected("out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info || !read_whole_png(png, info, &reader)) {
    // Without an info struct nothing was read and the reader holds no message.
    std::string message = info ? reader.message : "out of memory";
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return std::unexpected(message);
  }
  const std::uint32_t width = png_get_image_width(png, info);
  const std::uint32_t height = png_get_image_height(png, info);
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // Starts as a refusal and is replaced only for the supported formats; the identity transform
  // leaves palette, grey and 16-bit images as they are.
  std::expected<images::RgbaImage, std::string> out =
      std::unexpected("colour type " + std::to_string(color) + ", depth " + std::to_string(depth));
  if (depth == 8 && (color == PNG_COLOR_TYPE_RGB || color == PNG_COLOR_TYPE_RGB_ALPHA)) {
    const unsigned channels = color == PNG_COLOR_TYPE_RGB ? 3 : 4;
    images::RgbaImage image{width, height,
                            std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    // These rows belong to libpng and go away with the destroy call below, so the pixels are
    // copied out first.
    png_bytepp rows = png_get_rows(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t* dst = image.pixels.data() + (std::size_t(y) * width + x) * 4;
        const png_byte* src = rows[y] + std::size_t(x) * channels;
        // RGB sources have no fourth byte and get alpha 255. Pixel 2 of an RGB row is read from
        // offset 6 and written to offset 8.
        for (unsigned c = 0; c < 4; ++c)
          dst[c] = c < channels ? src[c] : 255;
      }
    }
    out = std::move(image);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

}  // namespace

std::string png_header_only(std::uint32_t w, std::uint32_t h) {
  std::string body = "IHDR";
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8)
      body += char(v >> shift);
  // The rest of IHDR: 8 bits per sample, colour type 6 (RGBA), then the standard compression and
  // filter methods and no interlacing.
  body += {char(8), char(6), char(0), char(0), char(0)};
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
  std::string png("\x89PNG\r\n\x1a\n", 8);
  // The big-endian length, 13, counts only the data: two four-byte sizes and the five bytes above,
  // not the type.
  png += {char(0), char(0), char(0), char(13)};
  png += body;
  for (int shift = 24; shift >= 0; shift -= 8)
    png += char(crc >> shift);
  return png;
}

std::expected<images::RgbaImage, std::string> strict_png_decode(std::string_view bytes) {
  const std::string fault = chunk_fault(bytes);
  // Runs even when the walk has found a fault, so that the error can report both opinions.
  auto decoded = libpng_decode(bytes);
  if (fault.empty() && decoded) return decoded;
  std::string error = fault.empty() ? "" : "chunks: " + fault;
  if (!decoded) error += (error.empty() ? "" : "; ") + std::string("libpng: ") + decoded.error();
  return std::unexpected(error.empty() ? "libpng accepts what the chunk walk refuses" : error);
}

CommandAnswer dispatch_call(const std::string& command, const nlohmann::json& args) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    CommandAnswer answer;
  };
  // Held jointly with the responder, because a command may still answer after the wait below has
  // timed out and this function has returned.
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
  // Taken only after the dispatch: a command that answers during the call locks the same mutex in
  // the responder and would deadlock.
  std::unique_lock lock(shared->mutex);
  // The predicate looks at the stored answer, so one given before the wait began is not missed.
  // After a timeout `ok` stays empty.
  if (handled)
    shared->answered.wait_for(lock, std::chrono::seconds(10),
                              [&] { return shared->answer.ok.has_value(); });
  // Copied while the lock is held, since a late answer may still write to the shared one.
  CommandAnswer answer = shared->answer;
  answer.handled = handled;
  return answer;
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // The old text is copied because setenv may invalidate getenv's pointer. name_ keeps only the
  // pointer, so the name must outlive this object, as a literal does.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  // An unset variable is told apart from an empty one, and is unset again instead of being left as
  // "".
  if (old_)
    ::setenv(name_, old_->c_str(), 1);
  else
    ::unsetenv(name_);
}

}  // namespace test_support

namespace {

// In the test desktop (where CTest runs every test) a skipped test is a failure, unless its skip
// message says that it cannot run on such a machine and the README says why. The process ends
// with status 1 before the result printer writes "[  SKIPPED ]", which CTest would count as a
// skip: end events reach the listeners added last first.
class SkipInTheTestDesktopFails : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& test) override {
    const testing::TestResult& result = *test.result();
    if (!result.Skipped()) return;
    std::string why;
    for (int i = 0; i < result.total_part_count(); ++i)
      if (result.GetTestPartResult(i).skipped()) why += result.GetTestPartResult(i).message();
    if (why.find("cannot run here (see README)") != std::string::npos) return;
    std::printf("[  FAILED  ] %s.%s skipped in the test desktop: %s\n", test.test_suite_name(),
                test.name(), why.c_str());
    // _Exit runs no exit handlers and need not flush stdio, so without these calls the message
    // could be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
};

// Runs during static initialisation, so the listener is in place before the first test. An empty
// variable counts as unset, and gtest takes ownership of the appended listener.
[[maybe_unused]] const bool skip_guard_installed = [] {
  const char* desktop = std::getenv("TEST_DESKTOP_DIR");
  if (desktop && *desktop)
    testing::UnitTest::GetInstance()->listeners().Append(new SkipInTheTestDesktopFails);
  return true;
}();

}  // namespace
