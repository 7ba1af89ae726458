#include "history/sensitive.hpp"

#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// One entry of the case table shared with the interface's test.
struct Case {
  std::string name;
  std::string text;
  bool sensitive = false;  // the core's answer
  std::string row;         // when set, a row that must match on its own
  bool generated = false;  // a long text built from a repeated piece
};

// Each form with "%s" replaced by each value.
std::vector<std::string> form_texts(const nlohmann::json& c) {
  std::vector<std::string> texts;
  for (const auto& form : c.at("forms")) {
    for (const auto& value : c.at("values")) {
      std::string text = form.get<std::string>();
      const auto v = value.get<std::string>();
      for (auto at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + v.size()))
        text.replace(at, 2, v);
      texts.push_back(std::move(text));
    }
  }
  return texts;
}

std::vector<Case> load_cases() {
  std::ifstream in(PARVELIN_SENSITIVE_CASES);
  const auto doc = nlohmann::json::parse(in);
  std::vector<Case> cases;
  for (const auto& c : doc) {
    Case item{c.at("name").get<std::string>(), "", c.at("sensitive").get<bool>(),
              c.value("row", std::string()), c.contains("repeat")};
    if (c.contains("forms")) {
      for (auto& text : form_texts(c)) {
        Case one = item;
        one.name += ": " + text;
        one.text = std::move(text);
        cases.push_back(std::move(one));
      }
      continue;
    }
    if (item.generated) {
      item.text = c.value("prefix", std::string());
      const auto piece = c.at("repeat").get<std::string>();
      for (int i = 0, n = c.at("times").get<int>(); i < n; ++i)
        item.text += piece;
      item.text += c.value("suffix", std::string());
    } else {
      item.text = c.at("text").get<std::string>();
    }
    cases.push_back(std::move(item));
  }
  return cases;
}

std::vector<sensitive::PatternDef> embedded_rows() {
  auto rows = sensitive::parse_table(sensitive::embedded_table());
  EXPECT_TRUE(rows.has_value()) << rows.error();
  return rows ? *rows : std::vector<sensitive::PatternDef>{};
}

sensitive::Matcher compile_one(std::string pattern, std::string flags) {
  auto m = sensitive::Matcher::compile({{"row", std::move(pattern), std::move(flags)}});
  EXPECT_TRUE(m.has_value()) << m.error();
  return std::move(*m);
}

TEST(SensitiveTable, HasTheRowsInOrder) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& row : embedded_rows())
    rows.emplace_back(row.id, row.flags);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"labeled-password", "i"},
      {"labeled-secret", "i"},
      {"bearer-token", "i"},
      {"basic-auth-header", "i"},
      {"openai-key", ""},
      {"anthropic-key", ""},
      {"stripe-secret-key", ""},
      {"stripe-restricted-key", ""},
      {"github-classic-pat", ""},
      {"github-fine-grained-pat", ""},
      {"gitlab-token", ""},
      {"slack-token", ""},
      {"slack-app-token", ""},
      {"aws-access-key", ""},
      {"aws-session-key", ""},
      {"google-api-key", ""},
      {"google-oauth-client-secret", ""},
      {"sendgrid-key", ""},
      {"jwt", ""},
      {"pem-private-key", ""},
      {"url-with-credentials", "i"}};
  EXPECT_EQ(rows, expected);
}

TEST(SensitiveTable, EveryRowCompiles) {
  const auto rows = embedded_rows();
  for (const auto& row : rows) {
    const auto m = sensitive::Matcher::compile({row});
    EXPECT_TRUE(m.has_value()) << row.id << ": " << m.error();
  }
}

TEST(SensitiveCases, CoreAnswersTheSharedTable) {
  const auto rows = embedded_rows();
  auto matcher = sensitive::Matcher::compile(rows);
  ASSERT_TRUE(matcher.has_value()) << matcher.error();
  const auto cases = load_cases();
  ASSERT_GT(cases.size(), 50u);
  for (const auto& c : cases) {
    EXPECT_EQ(sensitive::detect_sensitive_text(c.text), c.sensitive) << c.name;
    if (c.row.empty()) continue;
    std::size_t index = 0;
    while (index < rows.size() && rows[index].id != c.row)
      ++index;
    ASSERT_LT(index, rows.size()) << c.name << ": no row " << c.row;
    EXPECT_TRUE(matcher->row_matches(index, c.text)) << c.name;
  }
}

TEST(SensitiveCases, ConcurrentSearchesAgree) {
  const auto cases = load_cases();
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&cases, &wrong, t] {
      for (std::size_t i = t; i < cases.size() + t; ++i) {
        const auto& c = cases[i % cases.size()];
        if (sensitive::detect_sensitive_text(c.text) != c.sensitive) ++wrong[t];
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

// Ill-formed UTF-8 is searched as U+FFFD: a non-word, non-space character.
TEST(SensitiveDetect, IllFormedUtf8) {
  struct Row {
    std::string text;
    bool sensitive;
  };
  const std::vector<Row> rows{
      {"\xff", false},
      {"\xffhttp://u:p@host", true},
      {"\xe9"
       "AKIAIOSFODNN7EXAMPLE",
       true},
      {"\xc3\xa9"
       "AKIAIOSFODNN7EXAMPLE",
       false},
      {"\xe2\x82password: abcd", true},
      {"password: \xff\xff\xff\xff", true},
      {"password: \xff\xff\xff", false},
      {"password: \xf0\x9f\x98", false},
      {"\xed\xa0\x80"
       "AKIAIOSFODNN7EXAMPLE",
       true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(sensitive::detect_sensitive_text(r.text), r.sensitive)
        << testing::PrintToString(r.text);
  }
}

TEST(SensitiveMatcher, FlagsHonourOnlyI) {
  struct Row {
    std::string flags;
    bool caseless;
  };
  for (const auto& r : std::vector<Row>{
           {"", false}, {"i", true}, {"xi", true}, {"iu", true}, {"I", false}, {"gm", false}}) {
    const auto m = compile_one("secret", r.flags);
    EXPECT_TRUE(m.matches("a secret"));
    EXPECT_EQ(m.matches("a SeCrEt"), r.caseless) << r.flags;
  }
}

TEST(SensitiveMatcher, EmptyTextMatchesNothing) {
  const auto m = compile_one("x*", "");
  EXPECT_TRUE(m.row_matches(0, ""));
  EXPECT_FALSE(m.matches(""));
}

TEST(SensitiveMatcher, MatchErrorCountsAsMatch) {
  const auto m = compile_one("(?:a|b)*(?:c|d)", "");
  EXPECT_FALSE(m.matches("abababab"));
  std::string deep;
  for (int i = 0; i < 1'000'000; ++i)
    deep += "ab";
  EXPECT_TRUE(m.matches(deep));  // backtracking exhausts the search's stack or heap limit
}

TEST(SensitiveTableErrors, ParseErrors) {
  const std::string prefix =
      "sensitive-patterns.json must be a valid JSON array of {id,pattern,flags}";
  for (const char* json : {"", "[", "{}", "[1]", R"([{"id":"a","pattern":"b"}])",
                           R"([{"id":"a","pattern":1,"flags":""}])",
                           R"([{"id":"a","pattern":"b","flags":""},{"pattern":"b","flags":""}])"}) {
    const auto rows = sensitive::parse_table(json);
    ASSERT_FALSE(rows.has_value()) << json;
    EXPECT_EQ(rows.error().rfind(prefix + ": ", 0), 0u) << rows.error();
  }
}

TEST(SensitiveTableErrors, ExtraKeysAreIgnored) {
  const auto rows =
      sensitive::parse_table(R"([{"id":"a","pattern":"b","flags":"i","note":1},{"flags":"",
      "pattern":"c","id":"d"}])");
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, "a");
  EXPECT_EQ((*rows)[0].pattern, "b");
  EXPECT_EQ((*rows)[0].flags, "i");
  EXPECT_EQ((*rows)[1].id, "d");
  EXPECT_EQ((*rows)[1].pattern, "c");
  EXPECT_EQ((*rows)[1].flags, "");
}

TEST(SensitiveTableErrors, RowThatDoesNotCompile) {
  const auto m =
      sensitive::Matcher::compile({{"fine", "abc", ""}, {"broken-row", "a(?<=b+)c(", "i"}});
  ASSERT_FALSE(m.has_value());
  EXPECT_NE(m.error().find("a(?<=b+)c("), std::string::npos) << m.error();
  EXPECT_NE(m.error().find("broken-row"), std::string::npos) << m.error();
  EXPECT_NE(m.error().find("not portable"), std::string::npos) << m.error();
  EXPECT_EQ(m.error().find("fine"), std::string::npos) << m.error();
}

}  // namespace
