// The permission report against the test desktop's X server (XTEST, XInput 2, a readable root
// window), and the same commands under a Wayland session or without a display.
#include "platform/permissions.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support.hpp"

namespace {

using test_support::ScopedEnv;

namespace perms = platform::permissions;
using test_support::TempDir;

// The three commands' answers, as the page receives them.
struct Answers {
  std::string status, accessibility, screen_recording;
};

Answers ask_commands() {
  Answers a;
  for (auto [name, out] : {std::pair{"macos_permission_status", &a.status},
                           std::pair{"macos_request_accessibility", &a.accessibility},
                           std::pair{"macos_request_screen_recording", &a.screen_recording}}) {
    auto answer = test_support::dispatch_call(name, nlohmann::json::object());
    EXPECT_TRUE(answer.handled && answer.ok == std::optional<bool>(true)) << name;
    *out = answer.text;
  }
  return a;
}

TEST(Permissions, WaylandSessionDetection) {
  struct Case {
    const char* wayland_display;
    const char* session_type;
    bool wayland;
  };
  const Case cases[] = {
      {nullptr, nullptr, false},    {"", "x11", false},         {nullptr, "tty", false},
      {"wayland-0", nullptr, true}, {"wayland-0", "x11", true}, {nullptr, "wayland", true},
      {"", "Wayland", true},        {nullptr, "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(perms::is_wayland_session(c.wayland_display, c.session_type), c.wayland)
        << (c.wayland_display ? c.wayland_display : "(unset)") << " / "
        << (c.session_type ? c.session_type : "(unset)");
}

TEST(Permissions, CommandsReportWhatTheSessionOffers) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
  ScopedEnv x11_session("XDG_SESSION_TYPE", "x11");
  // A request must never start a tool: a fake one on PATH leaves a mark if it runs.
  TempDir dir;
  std::string mark = dir.path("ran");
  std::string tool = dir.file("tccutil", "#!/bin/sh\ntouch '" + mark + "'\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", (dir.path().string() + ":" + std::getenv("PATH")).c_str());

  struct Case {
    const char* name;
    const char* wayland_display;
    const char* display;
    bool granted;
  };
  std::string display = std::getenv("DISPLAY");
  const Case cases[] = {
      {"x11", nullptr, display.c_str(), true},
      {"wayland", "wayland-0", display.c_str(), false},
      {"no display", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland_display);
    ScopedEnv x("DISPLAY", c.display);
    perms::PermissionStatus status = perms::permission_status();
    EXPECT_EQ(status.accessibility, c.granted) << c.name;
    EXPECT_EQ(status.screen_recording, c.granted) << c.name;
    Answers a = ask_commands();
    std::string flag = c.granted ? "true" : "false";
    EXPECT_EQ(a.status, R"({"accessibility":)" + flag + R"(,"screen_recording":)" + flag + "}")
        << c.name;
    EXPECT_EQ(a.accessibility, flag) << c.name;
    EXPECT_EQ(a.screen_recording, flag) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(mark));
}

}  // namespace
