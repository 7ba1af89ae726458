/*
 * Checks how a requested size for the voice pill window is limited, remembered and reached through
 * commands. bounded_size turns two doubles into whole pixels or refuses them, and VoicePillSize
 * stores a size and says whether it differs enough to count as a change. The command tests send
 * JSON arguments through the dispatcher with no window present, then read the stored size back
 * from the shared state.
 */
#include "desktop/voice_window.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "framework/impl.hpp"

namespace vw = voice_window;

namespace {

// Sends one command and returns its success flag and text. The callback writes to a local by
// reference, so the answer must come during the dispatch; otherwise the pair reads as a failure
// with "no answer".
std::pair<bool, std::string> call(framework::AppHandle::Impl& impl, const std::string& name,
                                  nlohmann::json args) {
  std::optional<std::pair<bool, std::string>> answer;
  framework::Responder responder(
      [&answer](bool ok, std::string text) { answer.emplace(ok, std::move(text)); });
  std::string label = "voice";
  EXPECT_TRUE(
      dispatch::dispatch_command(impl.handle, framework::Call{name, args, label, responder}));
  return answer.value_or(std::pair{false, std::string("no answer")});
}

}  // namespace

TEST(VoicePillSize, BoundedBeforeTheWindowSeesIt) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double width, height;
    std::optional<std::pair<int, int>> size;
  };
  // Finite values are rounded and held between 1 and 4096 on each side: 300.6 gives 301, -5 gives
  // 1 and 1e9 gives 4096. The limit must apply before the conversion to int, since 1e300 doesn't
  // fit one. NaN or an infinity on either side refuses the whole size.
  const Case cases[] = {
      {400, 300, std::pair(400, 300)},
      {400.4, 300.6, std::pair(400, 301)},
      {-5, 1e9, std::pair(1, 4096)},
      {0, 0, std::pair(1, 1)},
      {1e300, -1e300, std::pair(4096, 1)},
      {nan, 300, std::nullopt},
      {400, inf, std::nullopt},
      {-inf, 300, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = vw::bounded_size(c.width, c.height);
    ASSERT_EQ(got.has_value(), c.size.has_value()) << c.width << " x " << c.height;
    if (got) {
      EXPECT_EQ(std::pair(got->width, got->height), *c.size) << c.width << " x " << c.height;
    }
  }
}

TEST(VoicePillSize, ChangedOnlyBeyondHalfAPixel) {
  vw::VoicePillSize size;
  EXPECT_FALSE(size.get());
  struct Step {
    double width, height;
    bool changed;
  };
  // The steps share one stored size, so their order matters. A change on one side is enough: the
  // last step alters the width from 400 to 200 while the height barely moves.
  const Step steps[] = {
      {400, 300, true},       // the first is always a change
      {400.4, 300.3, false},  // within half a pixel on both sides
      {400, 300.5, false},    // exactly half a pixel is not more
      {400, 301.1, true},     // compared with the last stored, not the last applied
      {400.2, 300.7, false}, {200, 300.7, true},
  };
  for (const Step& s : steps)
    EXPECT_EQ(size.store(s.width, s.height), s.changed) << s.width << " x " << s.height;
  ASSERT_TRUE(size.get());
  EXPECT_EQ(size.get()->width, 200);
  // The height given was 300.7, and it reads back as whole pixels.
  EXPECT_EQ(size.get()->height, 301);
}

TEST(VoicePillCommands, ArgumentsAndAnswers) {
  framework::AppHandle::Impl impl;  // no windows: the pill is reported missing, never an error
  impl.handle.manage<vw::VoicePillSize>(std::make_shared<vw::VoicePillSize>());
  struct Case {
    std::string command;
    nlohmann::json args;
    bool ok;
  };
  // The center argument may be absent, a boolean or null, but not a string. Width and height are
  // both required and must be numbers; values out of range are accepted and limited rather than
  // refused.
  const Case cases[] = {
      {"open_voice_pill", nlohmann::json::object(), true},
      {"open_voice_pill", {{"center", true}}, true},
      {"open_voice_pill", {{"center", false}}, true},
      {"open_voice_pill", {{"center", nullptr}}, true},
      {"open_voice_pill", {{"center", "x"}}, false},
      {"voice_set_size", {{"width", 400}, {"height", 300}}, true},
      {"voice_set_size", {{"width", -5}, {"height", 1e9}}, true},
      {"voice_set_size", {{"width", 400}}, false},
      {"voice_set_size", {{"width", "400"}, {"height", 300}}, false},
  };
  for (const Case& c : cases) {
    auto [ok, text] = call(impl, c.command, c.args);
    EXPECT_EQ(ok, c.ok) << c.command << " " << c.args.dump() << ": " << text;
    const std::string want = c.ok ? "null" : "invalid args `";
    EXPECT_TRUE(text.starts_with(want)) << c.command << " " << c.args.dump() << ": " << text;
  }
  // The last size stored is the bounded one.
  auto stored = impl.handle.state<vw::VoicePillSize>()->get();
  ASSERT_TRUE(stored);
  // Comes from the request for -5 by 1e9. The two refused requests after it must leave the stored
  // size alone.
  EXPECT_EQ(std::pair(stored->width, stored->height), std::pair(1, 4096));
}
