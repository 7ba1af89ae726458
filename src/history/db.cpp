/*
 * Opens the per-user SQLite history database, brings its schema up to date, and wraps SQLite calls
 * so that failures come back as DbResult values. Opening runs in a fixed order: private directory,
 * private file, connection settings, base tables, then the migrations not yet recorded. Statement
 * owns one prepared statement: prepare it, bind parameters counted from 1, step through rows and
 * read columns counted from 0, then reset it before binding again. Timestamps are stored as UTC
 * text made by time_text.
 */
#include "history/db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>

#include <sqlite3.h>

#include "base/identity.hpp"
#include "base/try.hpp"

namespace db {

namespace fs = std::filesystem;

namespace {

ParvelinError io_error(int err) {
  return ParvelinError(std::error_code(err, std::generic_category()));
}

// Creates the directory with any missing parents; the directory itself is made 0700 when it
// is ours and more open (WebKit's data manager may have created the data directory first).
DbResult<void> ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ParvelinError(ec));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(io_error(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(io_error(ENOTDIR));
  // The mask takes in the set-id and sticky bits too, so 0755 and 0500 both become 0700. A
  // directory of another user is left alone, and a failed chmod does not stop the opening.
  if ((st.st_mode & 07777) != 0700 && st.st_uid == ::geteuid()) ::chmod(dir.c_str(), 0700);
  return {};
}

// Tightens an existing file to 0600 (best effort: SQLite reports real problems itself).
void make_private(const fs::path& file) {
  struct stat st {};
  // lstat looks at a symbolic link itself, which is no regular file, so a link's target is never
  // changed. A missing file is skipped, which lets open_db pass the -wal and -shm names before
  // they exist. For example 0640 & 077 is 040 and gets tightened, while 0600 gives 0.
  if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 &&
      st.st_uid == ::geteuid()) {
    ::chmod(file.c_str(), 0600);
  }
}

struct Migration {
  int version;
  const char* sql;
};

// Run in array order, each version once per database. Editing an entry does not reach databases
// that already recorded its version, so a schema change needs a new entry with an unused number.
// Columns added as NOT NULL need a default, because existing rows take it.
constexpr Migration kMigrations[] = {
    {1, "ALTER TABLE clipboard_history ADD COLUMN source TEXT NOT NULL DEFAULT 'user';"},
    {2,
     "CREATE TABLE IF NOT EXISTS ai_usage ("
     " day TEXT PRIMARY KEY,"
     " requests INTEGER NOT NULL DEFAULT 0,"
     " input_tokens INTEGER NOT NULL DEFAULT 0,"
     " output_tokens INTEGER NOT NULL DEFAULT 0);"},
    {3,
     "ALTER TABLE clipboard_history ADD COLUMN kind TEXT NOT NULL DEFAULT 'text';"
     "ALTER TABLE clipboard_history ADD COLUMN image_path TEXT;"
     "ALTER TABLE clipboard_history ADD COLUMN thumb TEXT;"
     "ALTER TABLE clipboard_history ADD COLUMN image_signature TEXT;"
     "ALTER TABLE clipboard_history ADD COLUMN width INTEGER;"
     "ALTER TABLE clipboard_history ADD COLUMN height INTEGER;"
     "ALTER TABLE clipboard_history ADD COLUMN byte_size INTEGER;"},
};

// Run at every open and without effect on existing tables. clipboard_history stays here in its
// form before migration 1: with `source` added here, a fresh database would fail in that migration
// on a duplicate column.
constexpr const char* kBaseTables =
    "CREATE TABLE IF NOT EXISTS clipboard_history ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " text TEXT NOT NULL,"
    " created_at TEXT NOT NULL,"
    " sensitive INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    " version INTEGER PRIMARY KEY,"
    " applied_at TEXT NOT NULL);";

DbResult<std::set<std::int64_t>> applied_versions(sqlite3* connection) {
  auto select = TRY(Statement::prepare(connection, "SELECT version FROM schema_migrations"));
  std::set<std::int64_t> versions;
  for (;;) {
    auto row = TRY(select.step());
    if (!row) break;
    // SQLite would otherwise convert silently: a text such as 'abc' reads as 0, and the migration
    // it stood for would run again.
    if (select.column_type(0) != SQLITE_INTEGER) {
      return std::unexpected(
          ParvelinError::database(SQLITE_MISMATCH, "invalid column type at index 0: version"));
    }
    versions.insert(select.column_int64(0));
  }
  return versions;
}

// One migration in its own transaction, with its version row; rolled back as a whole.
DbResult<void> apply(sqlite3* connection, const Migration& migration) {
  TRY(exec(connection, "BEGIN DEFERRED"));
  // The steps sit in a lambda so that an early return from TRY leaves only the lambda and still
  // reaches the ROLLBACK below. COMMIT is inside as well, so a failed commit is also rolled back.
  auto body = [&]() -> DbResult<void> {
    TRY(exec(connection, migration.sql));
    auto insert = TRY(Statement::prepare(
        connection, "INSERT INTO schema_migrations (version, applied_at) VALUES (?1, ?2)"));
    TRY(insert.bind(1, migration.version));
    TRY(insert.bind(2, now_text()));
    TRY(insert.run());
    return exec(connection, "COMMIT");
  };
  auto result = body();
  // The result of the ROLLBACK is ignored on purpose: the caller gets the error that caused it.
  if (!result) sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
  return result;
}

}  // namespace

DbResult<fs::path> data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  fs::path base;
  // An unset, empty or relative XDG_DATA_HOME falls through to HOME, so HOME=/home/user gives
  // /home/user/.local/share plus the identifier. Nothing is created here.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home || !fs::path(home).is_absolute()) {
      return std::unexpected(ParvelinError::app_path_unavailable());
    }
    base = fs::path(home) / ".local" / "share";
  }
  return base / identity::kIdentifier;
}

void ConnectionCloser::operator()(sqlite3* connection) const {
  // The v2 form tolerates statements not yet finalized: SQLite then frees the connection once the
  // last of them is gone.
  sqlite3_close_v2(connection);
}

DbResult<std::shared_ptr<Db>> open_db() {
  auto dir = TRY(data_dir());
  return open_db(dir);
}

DbResult<std::shared_ptr<Db>> open_db(const fs::path& dir) {
  TRY(ensure_private_dir(dir));

  // The history is private: the file is created 0600 before SQLite sees it, and SQLite gives
  // its -wal and -shm files the database file's mode.
  const fs::path file = dir / kDatabaseFile;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Closed before SQLite opens the file, since closing a descriptor drops the POSIX locks the
  // process holds on that file.
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm"})
    make_private(file.string() + suffix);

  sqlite3* raw = nullptr;
  // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use it at
  // the same time.
  int rc = sqlite3_open_v2(
      file.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // Takes ownership before rc is looked at, because SQLite usually hands out a handle even when
  // opening fails, and it must be closed.
  Connection connection(raw);
  if (rc != SQLITE_OK) return std::unexpected(ParvelinError(raw, rc));

  // secure_delete zeroes freed cells and pages, so a deleted text does not stay in free space.
  TRY(exec(raw,
           "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL;"
           " PRAGMA secure_delete = ON; PRAGMA journal_size_limit = 1048576;"));
  // Must come before applied_versions, which reads schema_migrations, and before migration 1,
  // which alters clipboard_history.
  TRY(exec(raw, kBaseTables));

  auto applied = TRY(applied_versions(raw));
  for (const auto& migration : kMigrations) {
    if (applied.contains(migration.version)) continue;
    TRY(apply(raw, migration));
  }
  for (const char* suffix : {"", "-wal", "-shm"})
    make_private(file.string() + suffix);

  return std::make_shared<Db>(std::move(connection), dir);
}

DbResult<fs::path> images_dir(const Db& db) {
  return images_dir(db.data_directory());
}

DbResult<fs::path> images_dir(const fs::path& data_dir) {
  fs::path dir = data_dir / "images";
  TRY(ensure_private_dir(dir));
  return dir;
}

std::string time_text(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto ns = time_point_cast<nanoseconds>(when);
  // floor rather than truncation keeps the time of day non-negative before 1970: one second before
  // the epoch becomes 1969-12-31 at 23:59:59.
  auto day = floor<days>(ns);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> hms{ns - day};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                        int(hms.minutes().count()), int(hms.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  long long fraction = hms.subseconds().count();
  // The shortest of 0, 3, 6 or 9 digits that loses nothing: 120'000'000 ns gives ".120",
  // 120'500'000 gives ".120500", 1'500 gives ".000001500". Since '+' sorts before '.' and the
  // digits, texts with four-digit years still sort bytewise in time order.
  if (fraction != 0) {
    if (fraction % 1'000'000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03lld", fraction / 1'000'000);
    } else if (fraction % 1'000 == 0) {
      std::snprintf(buf, sizeof buf, ".%06lld", fraction / 1'000);
    } else {
      std::snprintf(buf, sizeof buf, ".%09lld", fraction);
    }
    out += buf;
  }
  return out + "+00:00";
}

std::string now_text() {
  return time_text(std::chrono::system_clock::now());
}

// Runs every statement in `sql` up to the first failure; earlier ones stay in effect unless the
// caller opened a transaction, as apply does.
DbResult<void> exec(sqlite3* connection, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(connection, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  auto err = message ? ParvelinError::database(sqlite3_extended_errcode(connection), message)
                     : ParvelinError(connection, rc);
  sqlite3_free(message);
  return std::unexpected(std::move(err));
}

// TRUNCATE copies the whole log into the database file and cuts the -wal file to zero bytes, so
// old page contents do not linger there. Readers or writers that outlast the busy timeout make it
// fail.
DbResult<void> checkpoint(sqlite3* connection) {
  int rc =
      sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (rc == SQLITE_OK) return {};
  return std::unexpected(ParvelinError(connection, rc));
}

DbResult<void> checkpoint(Db& db) {
  return checkpoint(db.conn());
}

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

DbResult<Statement> Statement::prepare(sqlite3* connection, std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(ParvelinError::database(SQLITE_TOOBIG, "statement too long"));
  }
  sqlite3_stmt* raw = nullptr;
  // The length is passed because a string_view need not end in a zero byte. Only the first
  // statement is compiled; text after it is ignored.
  int rc = sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(ParvelinError(connection, rc));
  }
  // Blank or comment-only SQL compiles without an error but yields no statement.
  if (!raw) return std::unexpected(ParvelinError::database(SQLITE_MISUSE, "empty statement"));
  return Statement(raw);
}

DbResult<void> Statement::check(int rc) const {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(ParvelinError(sqlite3_db_handle(statement_.get()), rc));
}

DbResult<void> Statement::bind_int64(int index, std::int64_t value) {
  return check(sqlite3_bind_int64(statement_.get(), index, value));
}
DbResult<void> Statement::bind(int index, double value) {
  return check(sqlite3_bind_double(statement_.get(), index, value));
}
// SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as now_text() may be bound. A
// view whose data() is null binds NULL, not an empty text.
DbResult<void> Statement::bind(int index, std::string_view text) {
  return check(sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(),
                                   SQLITE_TRANSIENT, SQLITE_UTF8));
}
DbResult<void> Statement::bind_blob(int index, const void* data, std::size_t size) {
  return check(sqlite3_bind_blob64(statement_.get(), index, data, size, SQLITE_TRANSIENT));
}
DbResult<void> Statement::bind_null(int index) {
  return check(sqlite3_bind_null(statement_.get(), index));
}

DbResult<bool> Statement::step() {
  int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(ParvelinError(sqlite3_db_handle(statement_.get()), rc));
}

// Steps to the end and discards rows; apply relies on the insert being finished before its COMMIT.
DbResult<void> Statement::run() {
  for (;;) {
    auto row = TRY(step());
    if (!row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(statement_.get());
  // sqlite3_reset keeps the bound values; clearing them makes a parameter not bound again NULL
  // instead of its previous value.
  sqlite3_clear_bindings(statement_.get());
}

int Statement::column_type(int column) const {
  return sqlite3_column_type(statement_.get(), column);
}
bool Statement::is_null(int column) const {
  return column_type(column) == SQLITE_NULL;
}
std::int64_t Statement::column_int64(int column) const {
  return sqlite3_column_int64(statement_.get(), column);
}
double Statement::column_double(int column) const {
  return sqlite3_column_double(statement_.get(), column);
}
std::string Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(statement_.get(), column);
  if (!text) return {};
  // Asked after sqlite3_column_text, whose conversion can change the byte count. Using the size
  // keeps embedded zero bytes.
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column));
  return std::string(reinterpret_cast<const char*>(text), size);
}
std::optional<std::string> Statement::column_optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_text(column);
}
std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
  // Keeps NULL apart from a stored 0, which column_int64 alone would merge; rows older than
  // migration 3 have NULL in `width`, for example.
  if (is_null(column)) return std::nullopt;
  return column_int64(column);
}

}  // namespace db
