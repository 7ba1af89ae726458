/*
 * Checks how parse turns text from the page into a command with arguments, and how it refuses text
 * it cannot accept. The depth tests meet at the bound: nested_call builds calls of an exact depth,
 * one test expects a refusal just above kMaxDepth, the other an intact call right at it. A table
 * then covers the shape of a call, where a bad command is an error but bad arguments are not.
 */
#include "framework/message.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using framework::message::kMaxDepth;
using framework::message::parse;

// A call whose `args.v` holds `levels` nested objects or arrays (2 more levels with the call).
std::string nested_call(const std::string& command, int levels, bool arrays) {
  // With levels = 2 and arrays set, the text is {"command":"emit","args":{"v":[[1]]}}, four levels
  // deep: the call, its args and two arrays.
  std::string open = arrays ? "[" : "{\"a\":", close = arrays ? "]" : "}";
  std::string text = R"({"command":")" + command + R"(","args":{"v":)";
  for (int i = 0; i < levels; ++i)
    text += open;
  text += "1";
  for (int i = 0; i < levels; ++i)
    text += close;
  return text + "}}";
}

TEST(PageMessage, HostileDepthIsRefused) {
  const std::string refusal =
      "invalid message: nested deeper than " + std::to_string(kMaxDepth) + " levels";
  struct Case {
    const char* command;
    int levels;
  };
  // The depths that crashed the serialiser and the task copy, and the first depth over the bound.
  const Case cases[] = {
      {"plugin:event|emit", 60000}, {"run_ai_action", 150000}, {"get_platform", kMaxDepth - 1}};
  for (const Case& c : cases) {
    for (bool arrays : {false, true}) {
      auto call = parse(nested_call(c.command, c.levels, arrays));
      ASSERT_FALSE(call) << c.command << " " << c.levels << (arrays ? " arrays" : " objects");
      EXPECT_EQ(call.error(), refusal);
    }
  }
  // Bare nesting with no call around it, and nesting left open, are refused the same way.
  EXPECT_EQ(parse(std::string(200000, '[')).error(), refusal);
  EXPECT_EQ(parse(std::string(100000, '[') + std::string(100000, ']')).error(), refusal);
}

TEST(PageMessage, DeepestAllowedCallKeepsItsArguments) {
  for (bool arrays : {false, true}) {
    // The call and its args take two levels, so kMaxDepth - 2 inside v lands exactly on the bound;
    // the refused case with kMaxDepth - 1 is one level more.
    auto call = parse(nested_call("emit", kMaxDepth - 2, arrays));
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->command, "emit");
    const nlohmann::json* v = &call->args["v"];
    int levels = 0;
    // Walks down in a loop and stops at the first scalar, so a level lost or added in parsing
    // changes the count.
    while (v->is_structured()) {
      v = arrays ? &v->front() : &v->at("a");
      ++levels;
    }
    EXPECT_EQ(levels, kMaxDepth - 2);
    EXPECT_EQ(*v, 1);
  }
}

TEST(PageMessage, Calls) {
  struct Case {
    const char* text;
    const char* command;  // nullptr: refused as not a call
    const char* args;
  };
  const Case cases[] = {
      {R"({"command":"get_platform","args":{"x":[1,{"y":null}]}})", "get_platform",
       R"({"x":[1,{"y":null}]})"},
      {R"({"command":"get_platform"})", "get_platform", "{}"},
      {R"({"command":"get_platform","args":null})", "get_platform", "{}"},
      {R"({"command":"get_platform","args":[1,2]})", "get_platform", "{}"},
      {R"({"command":5,"args":{}})", nullptr, nullptr},
      {R"({"args":{}})", nullptr, nullptr},
      {R"(["get_platform"])", nullptr, nullptr},
      {R"("get_platform")", nullptr, nullptr},
      {R"({"command":"get_platform",)", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto call = parse(c.text);
    if (!c.command) {
      ASSERT_FALSE(call) << c.text;
      EXPECT_EQ(call.error(), "invalid message from the page") << c.text;
      continue;
    }
    ASSERT_TRUE(call) << c.text << ": " << call.error();
    EXPECT_EQ(call->command, c.command);
    // Compared as JSON values, so spacing does not matter. Missing, null or array args are
    // expected as an empty object.
    EXPECT_EQ(call->args, nlohmann::json::parse(c.args)) << c.text;
  }
}

}  // namespace
