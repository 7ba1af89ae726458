#include "desktop/shortcuts.hpp"

#include <algorithm>
#include <cmath>

namespace shortcuts {

framework::Position clamp_overlay_position(framework::Position proposed, std::uint32_t width,
                                           std::uint32_t height,
                                           const std::optional<framework::Monitor>& monitor) {
  if (!monitor) return proposed;
  // 64-bit throughout: a 32-bit width times the scale factor does not fit in an int.
  const double sf = monitor->scale > 0 ? monitor->scale : 1;
  auto scaled = [sf](double logical) { return static_cast<std::int64_t>(std::ceil(sf * logical)); };
  const std::int64_t mx = monitor->x, my = monitor->y;
  const std::int64_t max_x = std::max(mx, mx + monitor->width - scaled(width) - 8);
  const std::int64_t max_y = std::max(my, my + monitor->height - scaled(48) - scaled(height) - 8);
  return framework::Position{static_cast<int>(std::clamp<std::int64_t>(proposed.x, mx, max_x)),
                             static_cast<int>(std::clamp<std::int64_t>(proposed.y, my, max_y))};
}

}  // namespace shortcuts
