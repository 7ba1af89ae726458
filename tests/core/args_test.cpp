/*
 * Checks the args:: decoders, which take one named key out of a JSON payload and return either a
 * typed value or an error text. Most tests feed a table of cases through check(), which parses
 * each text, runs the decoder and compares the value as JSON or the wording of the error. The
 * later tests call the decoders directly for what a table of single payloads does not show: values
 * built in code, absent keys, payloads that are not objects, custom readers and very long values.
 * Key `v` and command `cmd` are used nearly throughout, because the expected prefix spells them
 * out.
 */
#include "base/args.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Arguments parsed from text, as the bridge delivers them: the parser keeps the difference
// between 700, 700.0 and 7e2.
json parse(const std::string& text) {
  // With nlohmann's default settings bad JSON throws here, so a typo in a case ends the test
  // instead of passing as a refused argument.
  return json::parse(text);
}

// Must match the key and command that DECODER passes; changing either name there makes every
// refusal case fail.
constexpr const char* kPrefix = "invalid args `v` for command `cmd`: ";
const std::string kMissing =
    "invalid args `v` for command `cmd`: command cmd missing required key v";

struct Case {
  const char* args;  // JSON object text
  bool ok;
  // Compared whole when ok is true, but only searched for in the error when ok is false, so a
  // short piece is enough there.
  const char* value_or_detail;  // the decoded value as JSON text, or a piece of the detail
};

// The decoder is a template parameter because each lambda has its own type and its own result
// type. A failed ASSERT returns from this helper only, which skips the remaining cases of that
// table.
template <class Decode>
void check(const char* type, Decode decode, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    auto result = decode(parse(c.args));
    SCOPED_TRACE(std::string(type) + " " + c.args);
    if (c.ok) {
      ASSERT_TRUE(result.has_value()) << result.error();
      // Dumping the value back to JSON lets one text column serve all result types and also shows
      // the type: a double 700 prints as 700.0, an integer as 700.
      EXPECT_EQ(json(*result).dump(), c.value_or_detail);
    } else {
      ASSERT_FALSE(result.has_value()) << json(*result).dump();
      EXPECT_TRUE(result.error().starts_with(kPrefix)) << result.error();
      EXPECT_NE(result.error().find(c.value_or_detail), std::string::npos) << result.error();
    }
  }
}

// The function name is pasted after args::, which a plain function parameter could not do for
// functions with different return types.
#define DECODER(fn) [](const json& a) { return args::fn(a, "v", "cmd"); }

TEST(Args, Text) {
  check("text", DECODER(text),
        {{R"({"v":"hello"})", true, R"("hello")"},
         {R"({"v":""})", true, R"("")"},
         {R"({"v":5})", false, "invalid type: integer `5`, expected a string"},
         {R"({"v":true})", false, "invalid type: boolean `true`, expected a string"},
         {R"({"v":["a"]})", false, "expected a string"},
         {R"({"v":{}})", false, "expected a string"}});
}

TEST(Args, Boolean) {
  // There is no truthiness: 1, 0 and the string "true" are refused, not converted.
  check("boolean", DECODER(boolean),
        {{R"({"v":true})", true, "true"},
         {R"({"v":false})", true, "false"},
         {R"({"v":"true"})", false, "invalid type: string \"true\", expected a boolean"},
         {R"({"v":1})", false, "invalid type: integer `1`, expected a boolean"},
         {R"({"v":0})", false, "expected a boolean"}});
}

TEST(Args, U32) {
  // Two kinds of refusal are told apart. An integer out of range is an invalid value (4294967296
  // is one above the u32 maximum), while a float is an invalid type even when it is whole, so 7e2
  // is reported as 700.0.
  check("u32", DECODER(u32),
        {{R"({"v":700})", true, "700"},
         {R"({"v":0})", true, "0"},
         {R"({"v":4294967295})", true, "4294967295"},
         {R"({"v":4294967296})", false, "invalid value: integer `4294967296`, expected u32"},
         {R"({"v":612.5})", false, "invalid type: floating point `612.5`, expected u32"},
         {R"({"v":-1})", false, "invalid value: integer `-1`, expected u32"},
         {R"({"v":"700"})", false, "invalid type: string \"700\", expected u32"},
         {R"({"v":7e2})", false, "invalid type: floating point `700.0`, expected u32"},
         {R"({"v":700.0})", false, "invalid type: floating point `700.0`, expected u32"},
         {R"({"v":true})", false, "expected u32"}});
}

TEST(Args, I32) {
  // Both limits are tested with their first neighbour outside, except that the upper refusal uses
  // 3000000000, which would still fit in a u32.
  check("i32", DECODER(i32),
        {{R"({"v":-40})", true, "-40"},
         {R"({"v":2147483647})", true, "2147483647"},
         {R"({"v":-2147483648})", true, "-2147483648"},
         {R"({"v":3000000000})", false, "invalid value: integer `3000000000`, expected i32"},
         {R"({"v":-2147483649})", false, "invalid value: integer `-2147483649`, expected i32"},
         {R"({"v":1.5})", false, "invalid type: floating point `1.5`, expected i32"},
         {R"({"v":1e1})", false, "expected i32"},
         {R"({"v":"3"})", false, "invalid type: string \"3\", expected i32"}});
}

TEST(Args, I64) {
  // 9223372036854775808 is one above the i64 maximum. The parser holds it as an unsigned integer,
  // so the decoder has to check the range before converting, or it would turn negative.
  check("i64", DECODER(i64),
        {{R"({"v":9223372036854775807})", true, "9223372036854775807"},
         {R"({"v":-9223372036854775808})", true, "-9223372036854775808"},
         {R"({"v":0})", true, "0"},
         {R"({"v":9223372036854775808})", false,
          "invalid value: integer `9223372036854775808`, expected i64"},
         {R"({"v":18446744073709551615})", false, "expected i64"},
         {R"({"v":2.0})", false, "invalid type: floating point `2.0`, expected i64"},
         {R"({"v":"1"})", false, "expected i64"}});
}

TEST(Args, U64) {
  // -1 has to be refused before any conversion, since a cast would wrap it to
  // 18446744073709551615.
  check("u64", DECODER(u64),
        {{R"({"v":18446744073709551615})", true, "18446744073709551615"},
         {R"({"v":0})", true, "0"},
         {R"({"v":-1})", false, "invalid value: integer `-1`, expected u64"},
         // Beyond u64 the parser keeps a float: refused as well.
         {R"({"v":18446744073709551616})", false, "expected u64"},
         {R"({"v":1e3})", false, "invalid type: floating point"},
         {R"({"v":"10"})", false, "expected u64"}});
}

TEST(Args, Number) {
  // The one numeric decoder here that takes both integers and floats. Integers come out as
  // doubles, hence 700 giving 700.0.
  check("number", DECODER(number),
        {{R"({"v":612.5})", true, "612.5"},
         {R"({"v":700})", true, "700.0"},
         {R"({"v":-3})", true, "-3.0"},
         {R"({"v":7e2})", true, "700.0"},
         {R"({"v":"1.5"})", false, "invalid type: string \"1.5\", expected f64"},
         {R"({"v":false})", false, "expected f64"}});
}

TEST(Args, TextList) {
  // A bad item fails the whole list and is described by the item's own error, while a value that
  // is no array is reported as a missing sequence.
  check("text list", DECODER(text_list),
        {{R"({"v":["a","b"]})", true, R"(["a","b"])"},
         {R"({"v":[]})", true, "[]"},
         {R"({"v":["a",1]})", false, "invalid type: integer `1`, expected a string"},
         {R"({"v":"a"})", false, "invalid type: string \"a\", expected a sequence"}});
}

TEST(Args, ProgrammaticIntegersAreAcceptedLikeParsedOnes) {
  // json(700) is a signed integer, json(700u) unsigned; both are JSON integers.
  EXPECT_EQ(args::u32(json{{"v", 700}}, "v", "cmd").value(), 700u);
  EXPECT_EQ(args::i32(json{{"v", 7u}}, "v", "cmd").value(), 7);
  EXPECT_FALSE(args::u32(json{{"v", -5}}, "v", "cmd").has_value());
  EXPECT_FALSE(args::u32(json{{"v", 700.0}}, "v", "cmd").has_value());
  // JSON text cannot express NaN, so this value can only come from code that builds the payload
  // itself.
  EXPECT_FALSE(
      args::number(json{{"v", std::numeric_limits<double>::quiet_NaN()}}, "v", "cmd").has_value());
}

TEST(Args, RequiredMissingOrNull) {
  // An absent key, an explicit null and an object holding only other keys must give the same
  // message.
  for (const char* payload : {"{}", R"({"v":null})", R"({"other":1})"}) {
    SCOPED_TRACE(payload);
    EXPECT_EQ(args::text(parse(payload), "v", "cmd").error(), kMissing);
    EXPECT_EQ(args::boolean(parse(payload), "v", "cmd").error(), kMissing);
    EXPECT_EQ(args::u32(parse(payload), "v", "cmd").error(), kMissing);
    EXPECT_EQ(args::i64(parse(payload), "v", "cmd").error(), kMissing);
    EXPECT_EQ(args::number(parse(payload), "v", "cmd").error(), kMissing);
    EXPECT_EQ(args::text_list(parse(payload), "v", "cmd").error(), kMissing);
  }
  // Other names than `v` and `cmd` show that the message is built from the arguments, with each
  // name appearing twice.
  EXPECT_EQ(args::text(json::object(), "text", "save_history").error(),
            "invalid args `text` for command `save_history`: command save_history missing "
            "required key text");
}

TEST(Args, OptionalMissingOrNullIsNotGiven) {
  for (const char* payload : {"{}", R"({"v":null})"}) {
    SCOPED_TRACE(payload);
    // The outer result succeeds and the inner optional is empty, so "not given" is not an error.
    EXPECT_EQ(args::optional_text(parse(payload), "v", "cmd").value(), std::nullopt);
    EXPECT_EQ(args::optional_boolean(parse(payload), "v", "cmd").value(), std::nullopt);
    EXPECT_EQ(args::optional_i64(parse(payload), "v", "cmd").value(), std::nullopt);
    EXPECT_EQ(args::optional_text_list(parse(payload), "v", "cmd").value(), std::nullopt);
  }
  EXPECT_EQ(args::optional_i64(parse(R"({"v":20})"), "v", "cmd").value(), 20);
  // A given false must stay distinct from "not given".
  EXPECT_EQ(args::optional_boolean(parse(R"({"v":false})"), "v", "cmd").value(), false);
  EXPECT_EQ(args::optional_text(parse(R"({"v":"x"})"), "v", "cmd").value(), "x");
  // Given but ill-typed is still refused.
  auto bad = args::optional_i64(parse(R"({"v":1.5})"), "v", "cmd");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with(kPrefix)) << bad.error();
}

TEST(Args, NonObjectPayloadHasNoKeys) {
  for (const char* payload : {"null", "[1,2]", "\"text\"", "5"}) {
    SCOPED_TRACE(payload);
    // The parsed temporary dies at the end of this statement, so for a non-object payload
    // as_object must return something that does not live inside its argument.
    const json& object = args::as_object(parse(payload));
    EXPECT_TRUE(object.is_object());
    EXPECT_TRUE(object.empty());
    EXPECT_EQ(args::text(object, "v", "cmd").error(), kMissing);
    EXPECT_EQ(args::optional_text(object, "v", "cmd").value(), std::nullopt);
  }
  json object = parse(R"({"v":"kept"})");
  // Comparing addresses proves that a real object is handed back as it is, not copied.
  EXPECT_EQ(&args::as_object(object), &object);
}

TEST(Args, GenericHelpersForRecordsAndLists) {
  // Readers nest: the list reader applies the i64 reader to each item, and required or optional
  // adds the key lookup and the error prefix around it.
  args::Reader<std::vector<std::int64_t>> ids = [](const json& v) {
    return args::read::list<std::int64_t>(v, args::Reader<std::int64_t>(&args::read::i64));
  };
  EXPECT_EQ(args::required(parse(R"({"ids":[1,2,3]})"), "ids", "cmd", ids).value(),
            (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(args::required(parse(R"({"ids":[1,2.5]})"), "ids", "cmd", ids).error(),
            "invalid args `ids` for command `cmd`: invalid type: floating point `2.5`, expected "
            "i64");
  EXPECT_EQ(args::optional(parse("{}"), "ids", "cmd", ids).value(), std::nullopt);
}

TEST(Args, LongStringsAreCutInTheDetail) {
  std::string long_text(500, 'x');
  auto r = args::u32(json{{"v", long_text}}, "v", "cmd");
  ASSERT_FALSE(r.has_value());
  EXPECT_LT(r.error().size(), 200u);
  // The ellipsis stands directly before the comma, so the closing quote of the string is cut off
  // too.
  EXPECT_NE(r.error().find("…, expected u32"), std::string::npos) << r.error();
}

}  // namespace
