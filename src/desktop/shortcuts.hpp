// Global shortcuts and the inline overlay's window placement. So far only the
// placement rule that other windows share.
// Threads: pure; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "framework/app.hpp"

namespace shortcuts {

// Keeps a window's top-left corner `proposed` (physical pixels) on `monitor`, for a window of
// `width` x `height` logical pixels: x within [mx, max(mx, mx + mw - ceil(sf*w) - 8)], y within
// [my, max(my, my + mh - ceil(sf*48) - ceil(sf*h) - 8)]. With no monitor it is unchanged.
// The caller picks the monitor: the one under the point, else the window's current one.
framework::Position clamp_overlay_position(framework::Position proposed, std::uint32_t width,
                                           std::uint32_t height,
                                           const std::optional<framework::Monitor>& monitor);

}  // namespace shortcuts
