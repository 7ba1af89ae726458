#include "ai/keyring.hpp"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "support.hpp"
#include "framework/app.hpp"

namespace {

constexpr const char* kNotConfigured = " API key is not configured. Add one in Settings → AI.";

// Tests that write items run only inside the throw-away test desktop (scripts/test-desktop.sh),
// never against a user's own keyring.
bool in_test_desktop() {
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") && std::getenv("TEST_DESKTOP_DIR");
}

using Answer = test_support::CommandAnswer;

Answer call(const std::string& command, const nlohmann::json& args) {
  Answer answer = test_support::dispatch_call(command, args);
  EXPECT_TRUE(answer.handled) << command;
  return answer;
}

// Reads an item by its attributes alone, the way any other Secret Service client would.
std::optional<std::string> lookup_by_attributes(const char* service, const char* account) {
  SecretSchema* generic = secret_schema_new(
      "org.freedesktop.Secret.Generic", SECRET_SCHEMA_DONT_MATCH_NAME, "service",
      SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  gchar* found = secret_password_lookup_sync(generic, nullptr, nullptr, "service", service,
                                             "account", account, nullptr);
  secret_schema_unref(generic);
  if (!found) return std::nullopt;
  std::string out(found);
  secret_password_free(found);
  return out;
}

// --- without a Secret Service: checks that come before any keyring access

TEST(Keyring, OnlyTheThreeProvidersAreAccepted) {
  for (const char* provider : {"managed", "managed-refresh", "mock", "OpenAI", "openai ", ""}) {
    SCOPED_TRACE(provider);
    EXPECT_FALSE(keyring::has_api_key(provider));
    auto set = keyring::set_api_key(provider, "sk-test");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), "Unknown provider.");
    auto removed = keyring::delete_api_key(provider);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error(), "Unknown provider.");
    auto stored = keyring::get_stored_api_key(provider);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error(), std::string(provider) + kNotConfigured);

    Answer has = call("has_api_key", {{"provider", provider}});
    EXPECT_EQ(has.ok, true);
    EXPECT_EQ(has.text, "false");
    Answer put = call("set_api_key", {{"provider", provider}, {"key", "sk-test"}});
    EXPECT_EQ(put.ok, false);
    EXPECT_EQ(put.text, "Unknown provider.");
    Answer del = call("delete_api_key", {{"provider", provider}});
    EXPECT_EQ(del.ok, false);
    EXPECT_EQ(del.text, "Unknown provider.");
  }
}

TEST(Keyring, KeysWithControlCharactersAreRefused) {
  for (std::string key :
       {std::string("sk-abc\r\nX-Injected: 1"), std::string("sk-abc\n"), std::string("\tsk-abc"),
        std::string("sk-\x7f"
                    "abc"),
        std::string("sk-\xc2\x85"
                    "abc"),
        std::string("sk-a\0bc", 7)}) {
    for (const char* provider : {"openai", "anthropic", "ollama"}) {
      auto set = keyring::set_api_key(provider, key);
      ASSERT_FALSE(set.has_value());
      EXPECT_EQ(set.error(), "API key must not contain control characters.");
    }
  }
}

TEST(Keyring, CommandArgumentsAreStrict) {
  Answer a = call("set_api_key", {{"provider", "openai"}});
  EXPECT_EQ(a.ok, false);
  EXPECT_EQ(
      a.text,
      "invalid args `key` for command `set_api_key`: command set_api_key missing required key "
      "key");
  a = call("has_api_key", {{"provider", 1}});
  EXPECT_EQ(a.ok, false);
  EXPECT_TRUE(a.text.starts_with("invalid args `provider` for command `has_api_key`: ")) << a.text;
  a = call("delete_api_key", nlohmann::json::object());
  EXPECT_EQ(a.ok, false);
  EXPECT_TRUE(a.text.starts_with("invalid args `provider` for command `delete_api_key`: "));
}

// An unreachable Secret Service is a "keyring error" everywhere, and has_api_key says false. Runs
// in a fresh child process, so no earlier connection to a bus is reused.
TEST(Keyring, UnreachableServiceGivesKeyringErrors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/parvelin-test-bus", 1);
        ::unsetenv("DISPLAY");
        bool ok = !keyring::has_api_key("openai");
        auto set = keyring::set_api_key("openai", "sk-test");
        ok = ok && !set && set.error().starts_with("keyring error: ");
        auto cleared = keyring::set_api_key("openai", "");
        ok = ok && !cleared && cleared.error().starts_with("keyring error: ");
        auto removed = keyring::delete_api_key("openai");
        ok = ok && !removed && removed.error().starts_with("keyring error: ");
        auto stored = keyring::get_stored_api_key("openai");
        ok = ok && !stored && stored.error().starts_with("keyring error: ");
        std::fputs(ok ? "all keyring errors\n" : "unexpected outcome\n", stderr);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "all keyring errors");
}

// --- against the test desktop's gnome-keyring. Each test owns one account, so parallel runs
// do not meet.

TEST(KeyringDesktop, SetHasGetDeleteRoundTrip) {
  if (!in_test_desktop()) GTEST_SKIP() << "needs the test desktop's Secret Service";
  const char* provider = "ollama";
  const std::string key = "  sk-test-6f1d0c  ";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();

  ASSERT_TRUE(keyring::delete_api_key(provider).has_value());
  EXPECT_FALSE(keyring::has_api_key(provider));
  EXPECT_EQ(keyring::get_stored_api_key(provider).error(), std::string(provider) + kNotConfigured);

  Answer put = call("set_api_key", {{"provider", provider}, {"key", key}});
  EXPECT_EQ(put.ok, true) << put.text;
  EXPECT_EQ(put.text, "null");
  EXPECT_EQ(call("has_api_key", {{"provider", provider}}).text, "true");
  EXPECT_EQ(keyring::get_stored_api_key(provider).value_or(""), key);  // not trimmed
  // Stored under service "tolmar-parvelin" and account = the provider id, nothing else needed.
  EXPECT_EQ(lookup_by_attributes("tolmar-parvelin", provider), key);

  // A second save replaces the first; spaces alone count as a key.
  ASSERT_TRUE(keyring::set_api_key(provider, "   ").has_value());
  EXPECT_TRUE(keyring::has_api_key(provider));
  EXPECT_EQ(keyring::get_stored_api_key(provider).value_or(""), "   ");

  // The empty key removes the item, whether or not there is one.
  EXPECT_EQ(call("set_api_key", {{"provider", provider}, {"key", ""}}).text, "null");
  EXPECT_FALSE(keyring::has_api_key(provider));
  EXPECT_TRUE(keyring::set_api_key(provider, "").has_value());
  EXPECT_EQ(lookup_by_attributes("tolmar-parvelin", provider), std::nullopt);

  ASSERT_TRUE(keyring::set_api_key(provider, key).has_value());
  Answer del = call("delete_api_key", {{"provider", provider}});
  EXPECT_EQ(del.ok, true);
  EXPECT_EQ(del.text, "null");
  EXPECT_FALSE(keyring::has_api_key(provider));
  EXPECT_EQ(call("delete_api_key", {{"provider", provider}}).text, "null");  // nothing left

  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("sk-test-6f1d0c"), std::string::npos);
  EXPECT_EQ(err.find("sk-test-6f1d0c"), std::string::npos);
}

TEST(KeyringDesktop, RefusedKeyLeavesTheEarlierOne) {
  if (!in_test_desktop()) GTEST_SKIP() << "needs the test desktop's Secret Service";
  const char* provider = "anthropic";
  ASSERT_TRUE(keyring::set_api_key(provider, "sk-ant-good").has_value());
  auto refused = keyring::set_api_key(provider, "sk-ant-bad\r\nX-Injected: 1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(keyring::get_stored_api_key(provider).value_or(""), "sk-ant-good");
  ASSERT_TRUE(keyring::delete_api_key(provider).has_value());
  EXPECT_FALSE(keyring::has_api_key(provider));
}

}  // namespace
