// Storing a 5120x2880 screenshot in the history (signature, thumbnail, full PNG, row and file)
// against libpng at its default settings on the same image, in the same run.
//
//   screenshot_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "history/images.hpp"
#include "history/db.hpp"
#include "history/history.hpp"
#include "screenshot_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy to sort and needs at least one value, which main guarantees by running at least
// once. The default 5 runs read index 2, the true middle; 4 runs also read index 2, the upper of
// the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string pattern = (fs::temp_directory_path() / "parvelin-shot-XXXXXX").string();
  // mkdtemp writes the generated name over the X characters, so it needs the string's own writable
  // buffer. The fresh directory keeps the benchmark away from any real history.
  const fs::path dir = ::mkdtemp(pattern.data());
  auto database = db::open_db(dir);
  if (!database) {
    std::fprintf(stderr, "open_db: %s\n", database.error().display().c_str());
    return 1;
  }
  // Built once, outside every timing, so all measurements work on the same pixels.
  const images::RgbaImage image = synthetic_screenshot();

  std::vector<double> store, baseline_encode, baseline_store, signature, thumb, encode;
  std::size_t our_size = 0, default_size = 0;
  for (int run = 0; run < runs; ++run) {
    // The program's store: one call does everything, as the command does.
    auto t = Clock::now();
    auto saved = db::save_screenshot(**database, image, db::SaveScreenshotArgs{500, false});
    // The time is taken before the result is checked, so neither the checks nor the file size
    // lookup below count towards the store.
    store.push_back(ms_since(t));
    if (!saved || !saved->kept) {
      std::fprintf(stderr, "save failed\n");
      return 1;
    }
    // The stored PNG is named after its row id, so id 3 is images/3.png. Each run overwrites the
    // size, and the last one is printed.
    our_size = fs::file_size(dir / "images" / (std::to_string(*saved->id) + ".png"));

    // Its parts, one after the other on one thread.
    t = Clock::now();
    // These parts leave out the history row and the file, so their sum is not expected to match
    // the store figure.
    auto sig = images::image_signature(image.width, image.height, image.pixels);
    signature.push_back(ms_since(t));
    t = Clock::now();
    auto small = images::downscale_rgba_to_png(image.width, image.height, image.pixels, 256);
    thumb.push_back(ms_since(t));
    t = Clock::now();
    auto fast = images::png_encode_rgba(image.width, image.height, image.pixels);
    encode.push_back(ms_since(t));

    // libpng with its defaults: the full encode alone, and the same store steps in sequence.
    t = Clock::now();
    auto plain =
        images::png_encode_rgba(image.width, image.height, image.pixels, images::kLibpngDefaults);
    baseline_encode.push_back(ms_since(t));
    default_size = plain->size();
    t = Clock::now();
    // Repeats signature, 256 px thumbnail and full encode, but writes no row and no file. The
    // baseline therefore does less than save_screenshot, which makes the comparison harder for the
    // store.
    auto sig2 = images::image_signature(image.width, image.height, image.pixels);
    auto size = images::fitted_size(image.width, image.height, 256);
    auto scaled = images::resize_area(image.width, image.height, image.pixels, size);
    auto thumb2 = images::png_encode_rgba(size.width, size.height, scaled, images::kLibpngDefaults);
    auto full2 =
        images::png_encode_rgba(image.width, image.height, image.pixels, images::kLibpngDefaults);
    baseline_store.push_back(ms_since(t));
    // Checked once all timings are taken. The two signatures come from identical input, so a
    // difference means the signature is not repeatable and the run is abandoned.
    if (!fast || !plain || !small || !thumb2 || !full2 || sig != sig2) return 1;
  }
  std::error_code ec;
  // With an error code passed in, a failed cleanup does not throw and the results are still
  // printed.
  fs::remove_all(dir, ec);

  std::printf("5120x2880 screenshot, median of %d runs (ms)\n", runs);
  std::printf("  store (save_screenshot, all steps)   %8.1f\n", median(store));
  std::printf("    signature                          %8.1f\n", median(signature));
  std::printf("    thumbnail (256 px)                 %8.1f\n", median(thumb));
  std::printf("    full PNG encode                    %8.1f\n", median(encode));
  std::printf("  libpng defaults: full encode         %8.1f\n", median(baseline_encode));
  std::printf("  libpng defaults: store steps         %8.1f\n", median(baseline_store));
  // Baseline over store, so above 1 means the store is faster: 900 ms against 300 ms prints 3.00x.
  std::printf("speed-up of the store vs default encode alone   %.2fx\n",
              median(baseline_encode) / median(store));
  std::printf("speed-up of the store vs default store steps    %.2fx\n",
              median(baseline_store) / median(store));
  // This ratio runs the other way, ours over default, so above 1 means a larger file: 1,100,000
  // against 1,000,000 bytes prints 1.100x.
  std::printf("file size: %zu vs %zu bytes (%.3fx)\n", our_size, default_size,
              double(our_size) / double(default_size));
  return 0;
}
