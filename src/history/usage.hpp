// Daily AI usage: answered provider requests and their token counts, one row per local day.
// Threads: any thread; each call holds the database lock while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "history/db.hpp"
#include "base/models.hpp"

namespace db {

// The local calendar day of `when`, "%Y-%m-%d" (the time zone is looked up on every call).
std::string local_day(std::chrono::system_clock::time_point when);
std::string local_day();

// Adds one request and its token counts to today's row (one atomic upsert).
DbResult<void> record_ai_usage(Db& db, std::int64_t input_tokens, std::int64_t output_tokens);

// Today's row, or today's key with zeros. Errors are the rejection texts of the commands: SQLite's
// message alone for database failures.
std::expected<models::AiUsage, std::string> get_ai_usage(Db& db);
std::expected<void, std::string> reset_ai_usage_today(Db& db);

}  // namespace db
