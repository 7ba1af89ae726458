// The benchmarks' screenshot: a 5120x2880 desktop drawn in memory, always the same pixels.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "history/images.hpp"

namespace {

constexpr std::uint32_t kWidth = 5120, kHeight = 2880;

// A desktop: flat background and panel, four flat windows with title bars and toolbars, dense
// glyph-like noise over two thirds of each window, and one gradient.
images::RgbaImage synthetic_screenshot() {
  images::RgbaImage img{kWidth, kHeight,
                        std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 4)};
  auto put = [&img](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g,
                    std::uint8_t b) {
    std::uint8_t* p = img.pixels.data() + (std::size_t(y) * kWidth + x) * 4;
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
                  std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (std::uint32_t y = y0; y < std::min(y0 + h, kHeight); ++y)
      for (std::uint32_t x = x0; x < std::min(x0 + w, kWidth); ++x)
        put(x, y, r, g, b);
  };
  fill(0, 0, kWidth, kHeight, 38, 70, 110);
  fill(0, 0, kWidth, 56, 30, 30, 34);
  std::mt19937 rng(7);
  struct Win {
    std::uint32_t x, y, w, h;
  };
  const Win windows[] = {{200, 160, 2300, 1500},
                         {2700, 220, 2200, 1300},
                         {400, 1500, 2000, 1200},
                         {2600, 1700, 2300, 1050}};
  for (const Win& w : windows) {
    fill(w.x, w.y, w.w, w.h, 250, 250, 250);
    fill(w.x, w.y, w.w, 64, 222, 222, 226);
    fill(w.x, w.y + 64, w.w, 80, 240, 240, 242);
    // Text: 8x14 cells, about a third inked, three grey levels, ragged line ends.
    const std::uint8_t greys[] = {20, 90, 160};
    std::uint32_t top = w.y + 180, bottom = w.y + 180 + (w.h - 200) * 2 / 3;
    for (std::uint32_t line = top; line + 14 < bottom; line += 20) {
      std::uint32_t end = w.x + 40 + (w.w - 80) * (60 + rng() % 40) / 100;
      for (std::uint32_t cell = w.x + 40; cell + 8 < end; cell += 8) {
        if (rng() % 7 == 0) continue;  // spaces
        for (std::uint32_t dy = 0; dy < 14; ++dy)
          for (std::uint32_t dx = 0; dx < 8; ++dx)
            if (rng() % 100 < 32) {
              std::uint8_t g = greys[rng() % 3];
              put(cell + dx, line + dy, g, g, g);
            }
      }
    }
  }
  for (std::uint32_t y = 0; y < 400; ++y)
    for (std::uint32_t x = 0; x < 700; ++x)
      put(4200 + x, 2300 + y, std::uint8_t(x * 255 / 700), std::uint8_t(y * 255 / 400), 128);
  return img;
}

}  // namespace
