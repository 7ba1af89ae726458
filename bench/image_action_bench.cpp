// Preparing a 5120x2880 clipboard image for an image action (decode the clipboard's PNG, scale it
// to 2048 px, encode the PNG and its data URL) against the same steps with the libraries'
// defaults (libpng's reader and writer), in the same run.
//
//   image_action_bench [runs]
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ai/image_action.hpp"
#include "history/images.hpp"
#include "screenshot_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// libpng's own reader at its defaults, to 8-bit RGBA.
bool libpng_decode(const std::string& png, images::RgbaImage& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  bool ok = png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // What another application offers on the clipboard: the screenshot as an ordinary PNG.
  const images::RgbaImage shot = synthetic_screenshot();
  auto clipboard =
      images::png_encode_rgba(shot.width, shot.height, shot.pixels, images::kLibpngDefaults);
  if (!clipboard) return 1;

  std::vector<double> ours, defaults;
  std::size_t our_size = 0, default_size = 0;
  for (int run = 0; run < runs; ++run) {
    auto t = Clock::now();
    auto decoded = images::decode_image(*clipboard);
    if (!decoded) return 1;
    auto url = ai::image_data_url(decoded->image, 0);
    ours.push_back(ms_since(t));
    if (!url) return 1;
    our_size = url->size();

    t = Clock::now();
    images::RgbaImage image;
    if (!libpng_decode(*clipboard, image)) return 1;
    auto size = images::fitted_size(image.width, image.height, ai::kImageMaxSide);
    auto scaled = images::resize_area(image.width, image.height, image.pixels, size);
    auto png = images::png_encode_rgba(size.width, size.height, scaled, images::kLibpngDefaults);
    if (!png) return 1;
    std::string default_url = images::png_data_url(*png);
    defaults.push_back(ms_since(t));
    default_size = default_url.size();
  }

  std::printf("5120x2880 clipboard PNG (%zu bytes) to a 2048 px data URL, median of %d runs (ms)\n",
              clipboard->size(), runs);
  std::printf("  ours (decode, scale, encode)        %8.1f\n", median(ours));
  std::printf("  library defaults (same steps)       %8.1f\n", median(defaults));
  std::printf("speed-up   %.2fx\n", median(defaults) / median(ours));
  std::printf("data URL size: %zu vs %zu bytes (%.3fx)\n", our_size, default_size,
              double(our_size) / double(default_size));
  return 0;
}
