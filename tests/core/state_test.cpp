#include "base/state.hpp"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// The values as they are before main() runs (they are constant-initialised, and tests of other
// modules write some of them later, in whatever order the tests run).
struct Initial {
  bool main_shown = state::MAIN_SHOWN.load();
  std::optional<state::SourceApp> popup_source = state::POPUP_SOURCE_PID.get();
  std::optional<state::SourceApp> inline_source = state::INLINE_SOURCE_PID.get();
  bool inline_shortcut_enabled = state::INLINE_SHORTCUT_ENABLED.load();
  bool text_palette_open = state::TEXT_PALETTE_OPEN.load();
  bool image_palette_open = state::IMAGE_PALETTE_OPEN.load();
  std::optional<state::SourceApp> capture_source = state::CAPTURE_SOURCE_PID.get();
  bool capture_origin_is_main = state::CAPTURE_ORIGIN_IS_MAIN.load();
  bool main_hidden_for_capture = state::MAIN_HIDDEN_FOR_CAPTURE.load();
  std::optional<state::MonitorGeometry> overlay_monitor = state::OVERLAY_MONITOR.get();
  std::optional<state::PhysicalPosition> icon_drag_base = state::ICON_DRAG_BASE.get();
  std::uint64_t last_user_copy_ms = state::LAST_USER_COPY_MS.load();
  std::string current_locale = state::CURRENT_LOCALE.get();
};
const Initial initial;

TEST(State, InitialValues) {
  EXPECT_FALSE(initial.main_shown);
  EXPECT_EQ(initial.popup_source, std::nullopt);
  EXPECT_EQ(initial.inline_source, std::nullopt);
  EXPECT_TRUE(initial.inline_shortcut_enabled);
  EXPECT_FALSE(initial.text_palette_open);
  EXPECT_FALSE(initial.image_palette_open);
  EXPECT_EQ(initial.capture_source, std::nullopt);
  EXPECT_FALSE(initial.capture_origin_is_main);
  EXPECT_FALSE(initial.main_hidden_for_capture);
  EXPECT_EQ(initial.overlay_monitor, std::nullopt);
  EXPECT_EQ(initial.icon_drag_base, std::nullopt);
  EXPECT_EQ(initial.last_user_copy_ms, 0u);
  EXPECT_EQ(initial.current_locale, "");
}

// Milliseconds since 1970 need more than 32 bits; monitors left of or above the primary one sit
// at negative coordinates and may be scaled by fractions.
TEST(State, ValuesKeepTheirFullRange) {
  const std::uint64_t before = state::LAST_USER_COPY_MS.load();
  const std::uint64_t now = state::now_ms();
  ASSERT_GT(now, std::uint64_t{1} << 32);
  state::LAST_USER_COPY_MS.store(now);
  EXPECT_EQ(state::LAST_USER_COPY_MS.load(), now);

  const state::MonitorGeometry left{-2560, -1440, 5120, 2880, 1.25};
  state::OVERLAY_MONITOR.set(left);
  EXPECT_EQ(state::OVERLAY_MONITOR.get(), left);

  const state::SourceApp source{4'194'303, 0x1fffffff};  // the largest Linux pid and X window id
  state::POPUP_SOURCE_PID.set(source);
  EXPECT_EQ(state::POPUP_SOURCE_PID.get(), source);

  state::LAST_USER_COPY_MS.store(before);
  state::OVERLAY_MONITOR.set(std::nullopt);
  state::POPUP_SOURCE_PID.set(std::nullopt);
}

TEST(Guarded, GetSetExchangeWith) {
  state::Guarded<std::optional<state::PhysicalPosition>> base;
  EXPECT_EQ(base.get(), std::nullopt);
  base.set(state::PhysicalPosition{10, -20});
  EXPECT_EQ(base.get(), (state::PhysicalPosition{10, -20}));
  auto old = base.exchange(std::nullopt);
  EXPECT_EQ(old, (state::PhysicalPosition{10, -20}));
  EXPECT_EQ(base.get(), std::nullopt);
  // Worked out under the lock: take the current position as the base when there is none.
  auto used = base.with([](std::optional<state::PhysicalPosition>& value) {
    if (!value) value = state::PhysicalPosition{5, 6};
    return *value;
  });
  EXPECT_EQ(used, (state::PhysicalPosition{5, 6}));
  EXPECT_EQ(base.get(), (state::PhysicalPosition{5, 6}));
}

TEST(State, NowMsIsTheSystemClock) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  auto now = state::now_ms();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LT(now, static_cast<std::uint64_t>(before) + 60'000);
}

}  // namespace
