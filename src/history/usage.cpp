/*
 * Keeps a per-day tally of AI requests and tokens in the ai_usage table, keyed by the local date
 * as text. Recording, reading and resetting each take a connection first, keep it until they
 * return, and work out the key through local_day at that moment, so a new tally starts at local
 * midnight without a cleanup step. Recording hands database errors on unchanged; the other two
 * turn them into text with usage_error.
 */
#include "history/usage.hpp"

#include <ctime>

#include "base/try.hpp"

namespace db {

namespace {

// Usage commands reject with SQLite's bare message; other errors with their display text.
std::string usage_error(const ParvelinError& error) {
  if (const auto* database = error.database_cause()) return database->message;
  return error.display();
}

}  // namespace

// localtime_r need not reread the time zone by itself, hence the tzset before it. A time that
// cannot be converted yields the epoch's date, so callers get a well-formed key in any case.
std::string local_day(std::chrono::system_clock::time_point when) {
  ::tzset();
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  if (!::localtime_r(&t, &local)) return "1970-01-01";
  char buffer[32];
  std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return std::string(buffer, n);
}

std::string local_day() {
  return local_day(std::chrono::system_clock::now());
}

// A day without a row gets one with requests = 1; a conflict on day adds to the stored row
// instead. With 2 requests, 100 input and 40 output tokens stored, a call with 10 and 5 leaves 3,
// 110 and 45.
DbResult<void> record_ai_usage(Db& db, std::int64_t input_tokens, std::int64_t output_tokens) {
  auto connection = db.conn();
  auto upsert = TRY(Statement::prepare(
      connection,
      "INSERT INTO ai_usage (day, requests, input_tokens, output_tokens) VALUES (?1, 1, ?2, ?3) "
      "ON CONFLICT(day) DO UPDATE SET requests = requests + 1, "
      "input_tokens = ai_usage.input_tokens + excluded.input_tokens, "
      "output_tokens = ai_usage.output_tokens + excluded.output_tokens"));
  TRY(upsert.bind(1, std::string_view(local_day())));
  TRY(upsert.bind(2, input_tokens));
  TRY(upsert.bind(3, output_tokens));
  return upsert.run();
}

std::expected<models::AiUsage, std::string> get_ai_usage(Db& db) {
  auto connection = db.conn();
  const std::string day = local_day();
  auto select = Statement::prepare(
      connection, "SELECT day, requests, input_tokens, output_tokens FROM ai_usage WHERE day = ?1");
  if (!select) return std::unexpected(usage_error(select.error()));
  if (auto b = select->bind(1, std::string_view(day)); !b) {
    return std::unexpected(usage_error(b.error()));
  }
  auto row = select->step();
  if (!row) return std::unexpected(usage_error(row.error()));
  // No row is the normal state before the day's first request or after a reset, so it is not an
  // error.
  if (!*row) return models::AiUsage{day, 0, 0, 0};
  return models::AiUsage{select->column_text(0), select->column_int64(1), select->column_int64(2),
                         select->column_int64(3)};
}

std::expected<void, std::string> reset_ai_usage_today(Db& db) {
  auto connection = db.conn();
  auto remove = Statement::prepare(connection, "DELETE FROM ai_usage WHERE day = ?1");
  if (!remove) return std::unexpected(usage_error(remove.error()));
  if (auto b = remove->bind(1, std::string_view(local_day())); !b) {
    return std::unexpected(usage_error(b.error()));
  }
  if (auto r = remove->run(); !r) return std::unexpected(usage_error(r.error()));
  return {};
}

}  // namespace db
