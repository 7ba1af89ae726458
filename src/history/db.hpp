// The history database: one SQLite file in the per-user data directory, its schema
// and numbered migrations, the single connection behind one mutex, and the images directory.
// Threads: any thread. Every use of the connection holds Db's mutex (Db::conn), so a call blocks
// while another thread's statement runs; SQLite itself waits up to its busy time-out for other
// processes.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

using error::DbResult;

inline constexpr std::string_view kDatabaseFile = "parvelin.sqlite3";

// $XDG_DATA_HOME/<identity::kIdentifier>; an unset, empty or relative XDG_DATA_HOME means
// $HOME/.local/share. No usable HOME gives AppPathUnavailable. Nothing is created.
DbResult<std::filesystem::path> data_dir();

// Owns one connection; closed when the last owner lets go.
struct ConnectionCloser {
  void operator()(sqlite3* connection) const;
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// The shared state: one connection, serialised by one mutex (opened without SQLite's own).
class Db {
 public:
  // The connection, locked until this handle goes away.
  class Handle {
   public:
    sqlite3* get() const { return connection_; }
    operator sqlite3*() const { return connection_; }

   private:
    friend class Db;
    Handle(std::mutex& mutex, sqlite3* connection) : lock_(mutex), connection_(connection) {}
    std::unique_lock<std::mutex> lock_;
    sqlite3* connection_;
  };

  Db(Connection connection, std::filesystem::path data_dir)
      : connection_(std::move(connection)), data_dir_(std::move(data_dir)) {}
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // std::mutex cannot be poisoned, so this never fails with the Lock error.
  Handle conn() { return Handle(mutex_, connection_.get()); }
  const std::filesystem::path& data_directory() const { return data_dir_; }

 private:
  Connection connection_;
  std::mutex mutex_;
  std::filesystem::path data_dir_;
};

// Opens (creating when absent) the database in the data directory from the environment, or in
// `dir`, and applies the missing migrations. The directory is 0700, the files 0600. Deleted
// content is overwritten with zeros, and the log is cut back to a bounded size after each reset.
DbResult<std::shared_ptr<Db>> open_db();
DbResult<std::shared_ptr<Db>> open_db(const std::filesystem::path& dir);

// <data directory>/images, created (0700) on every call when missing.
DbResult<std::filesystem::path> images_dir(const Db& db);
DbResult<std::filesystem::path> images_dir(const std::filesystem::path& data_dir);

// UTC RFC 3339 with "+00:00" and the fewest of 0, 3, 6 or 9 fraction digits that are exact:
// "2026-03-05T14:07:09.123456+00:00".
std::string time_text(std::chrono::system_clock::time_point when);
std::string now_text();

// Runs one or more statements without parameters.
DbResult<void> exec(sqlite3* connection, const char* sql);

// Copies the write-ahead log into the database file and truncates the log to zero bytes, so
// deleted rows leave no copy on disk. Fails with SQLITE_LOCKED while a statement of this
// connection is still active, and with SQLITE_BUSY when another connection keeps reading.
DbResult<void> checkpoint(sqlite3* connection);
DbResult<void> checkpoint(Db& db);

// One prepared statement; parameters are numbered from 1.
class Statement {
 public:
  static DbResult<Statement> prepare(sqlite3* connection, std::string_view sql);

  template <std::integral I>
  DbResult<void> bind(int index, I value) {
    return bind_int64(index, static_cast<std::int64_t>(value));
  }
  DbResult<void> bind_int64(int index, std::int64_t value);
  DbResult<void> bind(int index, double value);
  DbResult<void> bind(int index, std::string_view text);
  DbResult<void> bind_blob(int index, const void* data, std::size_t size);
  DbResult<void> bind_null(int index);
  // True while a row is available.
  DbResult<bool> step();
  // Steps to the end, for statements without rows.
  DbResult<void> run();
  void reset();

  int column_type(int column) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL, …
  bool is_null(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;  // "" for null
  std::optional<std::string> column_optional_text(int column) const;
  std::optional<std::int64_t> column_optional_int64(int column) const;

  sqlite3_stmt* get() const { return statement_.get(); }

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const;
  };
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
  DbResult<void> check(int rc) const;
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

}  // namespace db
