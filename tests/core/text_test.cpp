/*
 * Checks the UTF-8 helpers with tables of byte strings: decoding one code point at a time,
 * replacing ill-formed bytes, classifying white space and trimming it. The decoding table fixes
 * how many bytes an ill-formed unit takes, and the replacement table expects one U+FFFD for each
 * such unit, so the two must change together. Trimming leans in the same way on the white-space
 * set, which is compared over the whole code point range.
 */
#include "base/text.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

// One decoding step: the code point (nothing when ill-formed) and the bytes it took.
struct Unit {
  // Empty is not the same as U+FFFD: the bytes EF BF BD are well-formed and give 0xFFFD with
  // length 3, while a lone FF gives nothing with length 1.
  std::optional<char32_t> cp;
  std::size_t length;
};

TEST(TextDecode, CodePointsAndMaximalSubparts) {
  struct Case {
    std::string bytes;
    std::vector<Unit> units;
  };
  const std::optional<char32_t> bad;
  // Literals such as "\xE2\x82" "A" are split because a hex escape takes in as many hex digits as
  // follow it, and A and b are hex digits.
  const Case cases[] = {
      // Well-formed, at the edges of each length.
      {"A", {{U'A', 1}}},
      {std::string("\0", 1), {{0, 1}}},
      {"\x7F", {{0x7F, 1}}},
      {"\xC2\x80", {{0x80, 2}}},
      {"\xDF\xBF", {{0x7FF, 2}}},
      {"\xE0\xA0\x80", {{0x800, 3}}},
      {"\xED\x9F\xBF", {{0xD7FF, 3}}},
      {"\xEE\x80\x80", {{0xE000, 3}}},
      {"\xEF\xBF\xBD", {{0xFFFD, 3}}},
      {"\xEF\xBF\xBF", {{0xFFFF, 3}}},
      {"\xF0\x90\x80\x80", {{0x10000, 4}}},
      {"\xF4\x8F\xBF\xBF", {{0x10FFFF, 4}}},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {{U'a', 1}, {0xE9, 2}, {0x20AC, 3}, {0x1F600, 4}}},
      // Overlong forms: the lead byte alone is the subpart, then each continuation byte.
      {"\xC0\xAF", {{bad, 1}, {bad, 1}}},
      {"\xC1\xBF", {{bad, 1}, {bad, 1}}},
      {"\xE0\x80\xAF", {{bad, 1}, {bad, 1}, {bad, 1}}},
      {"\xE0\x9F\xBF", {{bad, 1}, {bad, 1}, {bad, 1}}},
      {"\xF0\x80\x80\xAF", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
      {"\xF0\x8F\xBF\xBF", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
      // Surrogates.
      {"\xED\xA0\x80", {{bad, 1}, {bad, 1}, {bad, 1}}},
      {"\xED\xBF\xBF", {{bad, 1}, {bad, 1}, {bad, 1}}},
      {"\xED\xA0\xBD\xED\xB8\x80", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
      // Beyond U+10FFFF, and bytes that never occur.
      {"\xF4\x90\x80\x80", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
      {"\xF5\x80\x80\x80", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
      {"\xF8\x88\x80\x80\x80", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
      {"\xFE\xFF", {{bad, 1}, {bad, 1}}},
      // Stray continuation bytes.
      {"\x80", {{bad, 1}}},
      {"a\xBF"
       "b",
       {{U'a', 1}, {bad, 1}, {U'b', 1}}},
      // Truncated sequences: the well-formed prefix is one subpart, and the byte that broke it
      // starts the next unit.
      {"\xC3", {{bad, 1}}},
      {"\xE2\x82", {{bad, 2}}},
      {"\xE2\x82"
       "A",
       {{bad, 2}, {U'A', 1}}},
      {"\xF0\x9F\x98", {{bad, 3}}},
      {"\xF0\x9F\x98 ", {{bad, 3}, {U' ', 1}}},
      {"\xF0\x9F\xF0\x9F\x98\x80", {{bad, 2}, {0x1F600, 4}}},
      {"\xE2\xE2\x82\xAC", {{bad, 1}, {0x20AC, 3}}},
      {"\xF4\x8F\xBF", {{bad, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.units.size(); ++i) {
      SCOPED_TRACE(i);
      // Stops the case before it decodes at the end of the input, when the table lists more units
      // than the bytes hold.
      ASSERT_LT(at, c.bytes.size());
      const std::size_t start = at;
      // The call moves at past the unit it read, so the length is the difference from start. For
      // E2 82 41 the first call gives nothing and moves at from 0 to 2, and the second gives U'A'
      // and moves it to 3.
      EXPECT_EQ(text::next_code_point(c.bytes, at), c.units[i].cp);
      EXPECT_EQ(at - start, c.units[i].length);
    }
    // Fails when the listed units end before the input does.
    EXPECT_EQ(at, c.bytes.size());
  }
}

TEST(TextValidUtf8, ReplacesEachMaximalSubpartOnce) {
  const std::string r = kReplacement;
  // F0 9F 98 is one cut-off unit and becomes one U+FFFD, while ED A0 80 is three units and becomes
  // three. Input that already holds U+FFFD comes back unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {r, r},
      {"a\xFF"
       "b\xC3",
       "a" + r + "b" + r},
      {"\xE2\x82"
       "A",
       r + "A"},
      {"x\xF0\x9F\x98", "x" + r},
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\x80\x80", r + r},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(text::to_valid_utf8(in), out) << testing::PrintToString(in);
}

// Exactly Unicode's White_Space property: not the other controls, not U+FEFF, U+180E or the
// zero-width characters.
TEST(TextWhiteSpace, IsTheUnicodeWhiteSpaceSet) {
  const std::set<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                       0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                       0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                       0x2029, 0x202F, 0x205F, 0x3000};
  std::set<char32_t> found;
  // The range includes the surrogates, so the function must also answer false for values that are
  // not characters.
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (text::is_white_space(c)) found.insert(c);
  EXPECT_EQ(found, expected);
  // The comparison above covers these near misses too; here a failure prints the code point in
  // hex.
  for (char32_t c : {0x00u, 0x08u, 0x0Eu, 0x1Cu, 0x1Fu, 0x7Fu, 0x84u, 0x9Fu, 0x180Eu, 0x200Bu,
                     0x2060u, 0xFEFFu, 0xFFFDu})
    EXPECT_FALSE(text::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(TextTrim, StripsWhiteSpaceAtBothEnds) {
  // In the fifth case U+0085 goes from the front and U+00A0 from the back, but the U+00A0 between
  // a and b stays.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a", "a"},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xC2\x85"
       "a\xC2\xA0"
       "b\xC2\xA0",
       "a\xC2\xA0"
       "b"},
      {"\xE3\x80\x80x\xE2\x80\xAF\xE2\x80\xA8", "x"},
      {"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x81\x9F", ""},
      // Not white space: kept.
      {"\xEF\xBB\xBFx\xE2\x80\x8B", "\xEF\xBB\xBFx\xE2\x80\x8B"},
      {"\x1Fx\x7F", "\x1Fx\x7F"},
      // Ill-formed bytes are text, including a cut-off white-space character.
      {" \xFF ", "\xFF"},
      {"\xE2\x80 x", "\xE2\x80 x"},
      {"x \xC2", "x \xC2"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(text::trim_white_space(in), out) << testing::PrintToString(in);
}

}  // namespace
