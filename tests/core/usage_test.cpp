/*
 * Checks that AI token usage is summed per local calendar day in a SQLite table. Each database
 * test gets its own database through the fixture, writes with record, and reads today's row back
 * with today or by direct SQL. The day is worked out from the TZ environment variable, so the zone
 * tests swap that variable for the length of a scope. Separate tests pin the error texts and the
 * order of the JSON keys.
 */
#include "history/usage.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support.hpp"

namespace {

using models::AiUsage;
using test_support::TempDir;

// Sets TZ for the test's lifetime.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
  }
  // An unset TZ and an empty one mean different things, so an absent old value is removed again
  // rather than set to empty. The tzset call makes the C library take up the restored zone.
  ~ZoneGuard() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

class Usage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::open_db(dir_.path());
    ASSERT_TRUE(opened.has_value());
    db_ = *opened;
  }
  // A failed ASSERT here leaves this helper but not the calling test, which carries on with the
  // failure recorded.
  void sql(const char* statement) {
    auto c = db_->conn();
    ASSERT_TRUE(db::exec(c, statement).has_value());
  }
  void record(std::int64_t in, std::int64_t out) {
    auto r = db::record_ai_usage(*db_, in, out);
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
  // Returns a value, so it can't use ASSERT. On an error it records the failure and hands back a
  // default AiUsage for the caller to compare.
  AiUsage today() {
    auto u = db::get_ai_usage(*db_);
    EXPECT_TRUE(u.has_value()) << u.error();
    return u.value_or(AiUsage{});
  }

  TempDir dir_;  // outlives db_
  std::shared_ptr<db::Db> db_;
};

TEST(LocalDay, FollowsTheTimeZone) {
  // 2026-03-05T23:30:00Z
  const auto when = std::chrono::sys_days{std::chrono::year{2026} / 3 / 5} +
                    std::chrono::hours{23} + std::chrono::minutes{30};
  // POSIX offsets count westward, so JST-9 is nine hours ahead of UTC: 23:30 becomes 08:30 on the
  // 6th. The last two sit just past midnight: 23:30 less 23:29 is 00:01 on the 5th, and 23:30 plus
  // 0:31 is 00:01 on the 6th.
  const std::pair<const char*, const char*> cases[] = {
      {"UTC0", "2026-03-05"},      {"JST-9", "2026-03-06"},    {"EST5", "2026-03-05"},
      {"XXX+23:29", "2026-03-05"}, {"YYY-0:31", "2026-03-06"},  // half an hour past local midnight
  };
  for (auto [zone, day] : cases) {
    ZoneGuard guard(zone);
    EXPECT_EQ(db::local_day(when), day) << zone;
  }
}

TEST_F(Usage, NoRowTodayAnswersZeros) {
  sql("INSERT INTO ai_usage (day, requests, input_tokens, output_tokens) "
      "VALUES ('2001-01-01', 9, 99, 999)");
  EXPECT_EQ(today(), (AiUsage{db::local_day(), 0, 0, 0}));
}

TEST_F(Usage, RecordsAddUp) {
  struct Case {
    std::vector<std::pair<std::int64_t, std::int64_t>> records;
    AiUsage totals;  // day filled in below
  };
  const Case cases[] = {
      {{{10, 20}, {5, 7}}, {"", 2, 15, 27}},
      {{{0, 0}}, {"", 1, 0, 0}},
      {{{0, 0}, {0, 0}, {3, 0}}, {"", 3, 3, 0}},
      {{{-4, 1'000'000'000'000}}, {"", 1, -4, 1'000'000'000'000}},
  };
  for (const Case& c : cases) {
    // The cases share one database, so today's counts must be cleared or the previous case would
    // add to this one.
    ASSERT_TRUE(db::reset_ai_usage_today(*db_).has_value());
    for (auto [in, out] : c.records)
      record(in, out);
    AiUsage expected = c.totals;
    expected.day = db::local_day();
    EXPECT_EQ(today(), expected);
  }
}

TEST_F(Usage, ResetClearsOnlyToday) {
  sql("INSERT INTO ai_usage (day, requests) VALUES ('2001-01-01', 4)");
  record(10, 20);
  ASSERT_TRUE(db::reset_ai_usage_today(*db_).has_value());
  EXPECT_EQ(today(), (AiUsage{db::local_day(), 0, 0, 0}));
  record(1, 2);
  EXPECT_EQ(today(), (AiUsage{db::local_day(), 1, 1, 2}));
  // get_ai_usage answers for today, so the old row has to be read with SQL.
  auto c = db_->conn();
  auto s = db::Statement::prepare(c, "SELECT requests FROM ai_usage WHERE day = '2001-01-01'");
  ASSERT_TRUE(s.has_value() && s->step().value_or(false));
  EXPECT_EQ(s->column_int64(0), 4);
}

TEST_F(Usage, TodayIsTheLocalDayOfTheZone) {
  // Zones 26 hours apart are never on the same date.
  {
    // The inner scope puts TZ back before the western guard saves it; otherwise that guard would
    // restore the eastern zone.
    ZoneGuard east("EAST-14");
    record(5, 5);
    EXPECT_EQ(today().requests, 1);
  }
  ZoneGuard west("WEST12");
  AiUsage usage = today();
  EXPECT_EQ(usage.requests, 0);
  EXPECT_EQ(usage.day, db::local_day());
}

TEST_F(Usage, ConcurrentRecordsAreAllCounted) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this] {
      // The result is dropped because a lost write shows in the totals: 8 threads times 25 calls
      // make 200 requests, 400 input and 600 output tokens.
      for (int i = 0; i < 25; ++i)
        (void)db::record_ai_usage(*db_, 2, 3);
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(today(), (AiUsage{db::local_day(), 200, 400, 600}));
}

TEST_F(Usage, DatabaseErrorsAreSqliteMessagesAlone) {
  sql("DROP TABLE ai_usage");
  auto usage = db::get_ai_usage(*db_);
  ASSERT_FALSE(usage.has_value());
  EXPECT_EQ(usage.error(), "no such table: ai_usage");
  auto reset = db::reset_ai_usage_today(*db_);
  ASSERT_FALSE(reset.has_value());
  EXPECT_EQ(reset.error(), "no such table: ai_usage");
  auto recorded = db::record_ai_usage(*db_, 1, 1);
  ASSERT_FALSE(recorded.has_value());
  // The recording error is a structured one whose display adds a prefix; the other two calls give
  // the bare SQLite text.
  EXPECT_EQ(recorded.error().display(), "database error: no such table: ai_usage");
}

TEST(AiUsageJson, KeysInOrder) {
  // ordered_json keeps insertion order, whereas plain json would sort the keys by name.
  nlohmann::ordered_json j = AiUsage{"2026-03-05", 2, 15, 27};
  EXPECT_EQ(j.dump(), R"({"day":"2026-03-05","requests":2,"inputTokens":15,"outputTokens":27})");
}

}  // namespace
