// Full-screen grab to PNG on the clipboard, against `import -window root` (ImageMagick) in the
// same run, on the X display of $DISPLAY. bench/capture.py starts a server per screen size.
// Paints a synthetic desktop on the root window first (flat panels, gradients, text-like noise)
// so the PNG encoders have realistic work. Prints medians and their ratio; asserts nothing.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "desktop/capture.hpp"
#include "history/images.hpp"
#include "platform/capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

constexpr int kRuns = 7;

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Flat panels, a gradient band and blocks of high-contrast noise standing in for text.
bool paint_desktop(int& width, int& height) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  int screen = DefaultScreen(d);
  width = DisplayWidth(d, screen);
  height = DisplayHeight(d, screen);
  std::vector<char> pixels(std::size_t(width) * height * 4);
  std::uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t px;
      const int tx = x / 96, ty = y / 48;
      if (y < height / 12) {
        px = 0x202830;  // a panel
      } else if ((tx + ty) % 5 == 0) {
        seed = seed * 1664525u + 1013904223u;  // text-like noise on white
        px = (seed >> 28) < 4 ? 0x101010 : 0xfafafa;
      } else if (ty % 7 == 3) {
        px = (std::uint32_t(x * 255 / width) << 16) | (std::uint32_t(y * 255 / height) << 8) | 0x80;
      } else {
        px = 0xf0f0f4 - std::uint32_t(((tx * 7 + ty * 3) % 4) * 0x101010);
      }
      std::memcpy(&pixels[(std::size_t(y) * width + x) * 4], &px, 4);
    }
  }
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0,
                               pixels.data(), width, height, 32, 0);
  if (!image) return false;
  GC gc = XCreateGC(d, RootWindow(d, screen), 0, nullptr);
  XPutImage(d, RootWindow(d, screen), gc, image, 0, 0, 0, 0, width, height);
  XSync(d, False);
  image->data = nullptr;  // owned by the vector
  XDestroyImage(image);
  XFreeGC(d, gc);
  XCloseDisplay(d);
  return true;
}

bool run_import(const std::string& out) {
  std::vector<std::string> args = {"import", "-window", "root", out};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "import", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  int width = 0, height = 0;
  if (!paint_desktop(width, height)) {
    std::fprintf(stderr, "capture_bench: needs an X display\n");
    return 1;
  }
  const std::string out = "/tmp/capture_bench_" + std::to_string(getpid()) + ".png";
  std::vector<double> ours, grab_only, encode_only, baseline;
  std::size_t png_bytes = 0;
  for (int i = 0; i <= kRuns; ++i) {  // the first round warms up and is not counted
    auto t0 = Clock::now();
    auto image = platform::capture::grab({0, 0, std::uint32_t(width), std::uint32_t(height)});
    auto t1 = Clock::now();
    if (!image) {
      std::fprintf(stderr, "capture_bench: %s\n", image.error().c_str());
      return 1;
    }
    auto png = images::png_encode_rgba(image->width, image->height, image->rgba);
    auto t2 = Clock::now();
    if (!png) return 1;
    png_bytes = png->size();
    if (auto put = capture::write_png_to_clipboard(std::move(*png)); !put) {
      std::fprintf(stderr, "capture_bench: %s\n", put.error().c_str());
      return 1;
    }
    auto t3 = Clock::now();
    auto b0 = Clock::now();
    if (!run_import(out)) {
      std::fprintf(stderr, "capture_bench: `import -window root` failed\n");
      return 1;
    }
    auto b1 = Clock::now();
    if (i == 0) continue;
    auto ms = [](auto a, auto b) {
      return std::chrono::duration<double, std::milli>(b - a).count();
    };
    ours.push_back(ms(t0, t3));
    grab_only.push_back(ms(t0, t1));
    encode_only.push_back(ms(t1, t2));
    baseline.push_back(ms(b0, b1));
  }
  unlink(out.c_str());
  std::printf(
      "%dx%d: grab+PNG+clipboard median %.1f ms (grab %.1f, PNG %.1f; %zu KB), "
      "import -window root median %.1f ms, ratio %.2f (n=%d)\n",
      width, height, median(ours), median(grab_only), median(encode_only), png_bytes / 1024,
      median(baseline), median(ours) / median(baseline), kRuns);
  return 0;
}
