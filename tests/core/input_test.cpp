#include "platform/input.hpp"

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace std::chrono_literals;
namespace input = platform::input;

constexpr std::uint32_t kV = 0x76, kShiftL = 0xffe1;

void xdotool(const std::string& action, const std::string& key) {
  ASSERT_EQ(test_support::wait_exit(test_support::spawn({"xdotool", action, key})), 0);
}

class InputLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  }
};

TEST_F(InputLive, WaitsForHeldKeysWithinItsBound) {
  EXPECT_TRUE(input::wait_keys_released(0ms));

  // Let go while it waits: it answers once the key is up.
  xdotool("keydown", "v");
  auto waited = std::async(std::launch::async, [] {
    bool released = input::wait_keys_released(5s);
    return std::pair{released, input::key_held(kV)};
  });
  std::this_thread::sleep_for(150ms);
  xdotool("keyup", "v");
  EXPECT_EQ(waited.get(), std::pair(true, false));

  // Held beyond the bound: a modifier alone is fine, another key is not.
  struct Case {
    const char* key;
    std::uint32_t keysym;
    bool answer;
  };
  for (const Case& c : {Case{"shift", kShiftL, true}, Case{"v", kV, false}}) {
    xdotool("keydown", c.key);
    const bool answer = input::wait_keys_released(200ms);
    const bool still_held = input::key_held(c.keysym);
    xdotool("keyup", c.key);
    EXPECT_EQ(answer, c.answer) << c.key;
    EXPECT_TRUE(still_held) << c.key;
  }
}

}  // namespace
