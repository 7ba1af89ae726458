/*
 * Runs db::open_db and its helpers against real SQLite files kept under a TempDir. Several tests
 * first let prebuild lay down a database holding some part of the schema, then open it through
 * open_db and read the outcome back with tables, versions and db::Statement. Together they pin the
 * three migrations, the file modes, the size of the write-ahead log, the choice of data directory,
 * the time format and parameter binding. Tests that change the environment go through Env, which
 * puts it back when the scope ends.
 */
#include "history/db.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::TempDir;

// Builds a database the way an older version of the program left it.
void prebuild(const fs::path& dir, const char* sql) {
  // SQLite creates a missing database file but not its parent directories.
  fs::create_directories(dir);
  sqlite3* c = nullptr;
  // A fatal assertion here returns from this helper alone; the calling test carries on and reports
  // its own failures after it.
  ASSERT_EQ(sqlite3_open((dir / db::kDatabaseFile).c_str(), &c), SQLITE_OK);
  // Stays null when the script succeeds, and sqlite3_free accepts null, so it can be freed on both
  // outcomes.
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(c, sql, nullptr, nullptr, &message), SQLITE_OK) << message;
  sqlite3_free(message);
  sqlite3_close(c);
}

// The schema before any migration: no source, kind or image columns. Tests append further SQL
// straight after it, so the closing semicolon has to stay.
constexpr const char* kBase =
    "CREATE TABLE clipboard_history (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL,"
    " created_at TEXT NOT NULL, sensitive INTEGER NOT NULL DEFAULT 0);";
// Creates the version table empty. A test that wants a migration to count as applied must insert
// its row as well.
constexpr const char* kMigrationsTable =
    "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);";

// AUTOINCREMENT makes SQLite keep an internal sqlite_sequence table. The NOT LIKE filter leaves it
// out, so callers compare against the program's own tables alone.
std::set<std::string> tables(sqlite3* c) {
  auto s =
      db::Statement::prepare(
          c, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")
          .value();
  std::set<std::string> out;
  while (s.step().value())
    out.insert(s.column_text(0));
  return out;
}

// Maps each applied version to its time text. The statement can be prepared only if
// schema_migrations exists, so a call also proves that the table is there.
std::map<std::int64_t, std::string> versions(sqlite3* c) {
  auto s = db::Statement::prepare(c, "SELECT version, applied_at FROM schema_migrations").value();
  std::map<std::int64_t, std::string> out;
  while (s.step().value())
    out[s.column_int64(0)] = s.column_text(1);
  return out;
}

// The fraction may be absent or have exactly 3, 6 or 9 digits, and the offset must be written
// +00:00. Used with regex_match, which has to cover the whole string.
const std::regex kTimeText(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");

TEST(OpenDb, FirstStartCreatesEverythingButImages) {
  TempDir tmp;
  // The "share" level does not exist yet either, so open_db has to create more than the last
  // directory.
  fs::path dir = tmp.path() / "share" / "app.parvelin.desktop";
  auto opened = db::open_db(dir);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  auto conn = (*opened)->conn();
  EXPECT_EQ(tables(conn),
            (std::set<std::string>{"ai_usage", "clipboard_history", "schema_migrations"}));
  auto applied = versions(conn);
  ASSERT_EQ(applied.size(), 3u);
  for (std::int64_t v : {1, 2, 3}) {
    ASSERT_TRUE(applied.contains(v)) << v;
    EXPECT_TRUE(std::regex_match(applied[v], kTimeText)) << applied[v];
  }
  // Opening leaves the images directory alone; db::images_dir creates it on request.
  EXPECT_FALSE(fs::exists(dir / "images"));
  EXPECT_EQ(mode_of(dir), 0700u);
  fs::path file = dir / db::kDatabaseFile;
  EXPECT_EQ(mode_of(file), 0600u);
  // WAL mode keeps both files beside the database while it is open.
  EXPECT_EQ(mode_of(file.string() + "-wal"), 0600u);
  EXPECT_EQ(mode_of(file.string() + "-shm"), 0600u);

  auto mode = db::Statement::prepare(conn, "PRAGMA journal_mode").value();
  ASSERT_TRUE(mode.step().value());
  EXPECT_EQ(mode.column_text(0), "wal");
  // The busy timeout belongs to one connection and is not stored in the file, so it must be read
  // through the connection that open_db returned. The unit is milliseconds: 5000 is five seconds.
  auto timeout = db::Statement::prepare(conn, "PRAGMA busy_timeout").value();
  ASSERT_TRUE(timeout.step().value());
  EXPECT_EQ(timeout.column_int64(0), 5000);
}

TEST(OpenDb, SecondStartAppliesNothing) {
  TempDir tmp;
  std::map<std::int64_t, std::string> first;
  {
    // The inner scope drops the first handle before the directory is opened again, as in a
    // restart.
    auto opened = db::open_db(tmp.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    first = versions((*opened)->conn());
  }
  auto again = db::open_db(tmp.path());
  ASSERT_TRUE(again.has_value()) << again.error().display();
  // Compares the time texts as well as the version numbers, so a migration that ran again and
  // stored a new applied_at would show up.
  EXPECT_EQ(versions((*again)->conn()), first);
}

TEST(OpenDb, LogIsCutBackWhenItStartsOver) {
  TempDir tmp;
  auto opened = db::open_db(tmp.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  auto c = (*opened)->conn();
  auto insert = [&](int rows) {
    // The recursive query counts i from 1 up to rows, giving one insert per number. hex() doubles
    // the 5000 random bytes to 10,000 characters, so 300 rows come to about 3,000,000 bytes, and
    // random data keeps the rows distinct.
    std::string sql = "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
                      std::to_string(rows) +
                      ") INSERT INTO clipboard_history (text, created_at) SELECT "
                      "hex(randomblob(5000)), 't' FROM k";
    ASSERT_TRUE(db::exec(c, sql.c_str()).has_value());
  };
  const fs::path wal = tmp.path() / (std::string(db::kDatabaseFile) + "-wal");
  insert(300);  // about 3 MB, below the automatic checkpoint
  // Proves that the log really grew well past the 1 MiB bound checked below; otherwise that check
  // could pass without any cutting back.
  ASSERT_GT(fs::file_size(wal), 2'000'000u);
  // A passive checkpoint copies the pages into the database but does not shrink the log file. It
  // only lets the next write begin again at the start of the log, which is when the file can be
  // cut.
  ASSERT_TRUE(db::exec(c, "PRAGMA wal_checkpoint(PASSIVE)").has_value());
  insert(1);  // the log starts over from its beginning
  EXPECT_LE(fs::file_size(wal), 1'048'576u);
  // Unlike the passive checkpoint above, this one must leave the log empty. The file itself still
  // exists, since file_size would throw for a missing one.
  ASSERT_TRUE(db::checkpoint(c).has_value());
  EXPECT_EQ(fs::file_size(wal), 0u);
}

TEST(OpenDb, RowsFromBeforeAnyMigrationReadUserAndText) {
  TempDir tmp;
  // The joined string is a temporary that lives until the end of this full statement, so the
  // pointer from c_str() stays valid throughout prebuild.
  prebuild(tmp.path(),
           (std::string(kBase) + "INSERT INTO clipboard_history (text, created_at) VALUES ('old', "
                                 "'2024-01-01T00:00:00+00:00');")
               .c_str());
  auto opened = db::open_db(tmp.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  auto conn = (*opened)->conn();
  // The old row was written without these columns. The migrations must give it the defaults 'user'
  // and 'text' and leave the image columns NULL.
  auto s = db::Statement::prepare(
               conn, "SELECT text, source, kind, image_path, width FROM clipboard_history")
               .value();
  ASSERT_TRUE(s.step().value());
  EXPECT_EQ(s.column_text(0), "old");
  EXPECT_EQ(s.column_text(1), "user");
  EXPECT_EQ(s.column_text(2), "text");
  EXPECT_TRUE(s.is_null(3));
  EXPECT_TRUE(s.is_null(4));
  EXPECT_EQ(versions(conn).size(), 3u);
}

TEST(OpenDb, OnlyTheMissingMigrationRuns) {
  TempDir tmp;
  // State after versions 1 and 2: the source column and ai_usage are in place, and both version
  // rows are recorded. Only version 3 is left to run.
  prebuild(tmp.path(),
           (std::string(kBase) + kMigrationsTable +
            "ALTER TABLE clipboard_history ADD COLUMN source TEXT NOT NULL DEFAULT 'user';"
            "CREATE TABLE ai_usage (day TEXT PRIMARY KEY, requests INTEGER NOT NULL DEFAULT 0,"
            " input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0);"
            "INSERT INTO schema_migrations VALUES (1, '2024-01-01T00:00:00+00:00');"
            "INSERT INTO schema_migrations VALUES (2, '2024-01-02T00:00:00.5+00:00');"
            "INSERT INTO clipboard_history (text, created_at, source) VALUES ('a', 'x', 'fix');")
               .c_str());
  auto opened = db::open_db(tmp.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  auto conn = (*opened)->conn();
  auto applied = versions(conn);
  ASSERT_EQ(applied.size(), 3u);
  // The stored times must come back untouched. The second has a one-digit fraction, which
  // kTimeText would refuse, so these two are compared literally and only the new row is matched
  // against the pattern.
  EXPECT_EQ(applied[1], "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(applied[2], "2024-01-02T00:00:00.5+00:00");
  EXPECT_TRUE(std::regex_match(applied[3], kTimeText)) << applied[3];
  auto s =
      db::Statement::prepare(conn, "SELECT source, kind, thumb FROM clipboard_history").value();
  ASSERT_TRUE(s.step().value());
  // The row's own 'fix' must survive, while kind, added by the migration, takes its default.
  EXPECT_EQ(s.column_text(0), "fix");
  EXPECT_EQ(s.column_text(1), "text");
  EXPECT_TRUE(s.is_null(2));
}

TEST(OpenDb, ExistingUsageTableWithoutItsVersionRow) {
  TempDir tmp;
  // Here ai_usage exists but version 2 has no row, so that migration runs against a table that is
  // already present. It has to accept the table and record itself.
  prebuild(tmp.path(),
           (std::string(kBase) + kMigrationsTable +
            "ALTER TABLE clipboard_history ADD COLUMN source TEXT NOT NULL DEFAULT 'user';"
            "INSERT INTO schema_migrations VALUES (1, '2024-01-01T00:00:00+00:00');"
            "CREATE TABLE ai_usage (day TEXT PRIMARY KEY, requests INTEGER NOT NULL DEFAULT 0,"
            " input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0);"
            "INSERT INTO ai_usage (day, requests) VALUES ('2024-01-01', 4);")
               .c_str());
  auto opened = db::open_db(tmp.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  auto conn = (*opened)->conn();
  auto applied = versions(conn);
  EXPECT_TRUE(applied.contains(2));
  EXPECT_TRUE(applied.contains(3));
  auto s = db::Statement::prepare(conn, "SELECT requests FROM ai_usage").value();
  ASSERT_TRUE(s.step().value());
  // The count of 4 shows that the existing table was kept, not dropped and created anew.
  EXPECT_EQ(s.column_int64(0), 4);
}

TEST(OpenDb, AppliedEffectWithoutVersionRowFailsAndRollsBack) {
  TempDir tmp;
  // The source column is present with no version recorded. Migration 1 therefore tries to add it
  // again, and adding a column, unlike creating ai_usage, does not tolerate a repeat.
  prebuild(tmp.path(),
           (std::string(kBase) +
            "ALTER TABLE clipboard_history ADD COLUMN source TEXT NOT NULL DEFAULT 'user';")
               .c_str());
  auto opened = db::open_db(tmp.path());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().display(), "database error: duplicate column name: source");

  // Looks at the file through plain SQLite, because open_db would attempt the migrations again and
  // fail the same way.
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open((tmp.path() / db::kDatabaseFile).c_str(), &c), SQLITE_OK);
  // The version table exists but is empty: it outlasts the failed migration, while the row for
  // version 1 does not.
  EXPECT_TRUE(versions(c).empty());
  EXPECT_FALSE(tables(c).contains("ai_usage"));  // later migrations never ran
  sqlite3_close(c);
}

TEST(OpenDb, DataDirectoryUnderARegularFile) {
  TempDir tmp;
  // The unnamed stream is destroyed at the end of the statement, so the file is written and closed
  // before open_db meets it.
  std::ofstream(tmp.path() / "file") << "x";
  auto opened = db::open_db(tmp.path() / "file" / "app.parvelin.desktop");
  ASSERT_FALSE(opened.has_value());
  // Index 2 is the filesystem variant of ParvelinError.
  EXPECT_EQ(opened.error().index(), 2u);
  EXPECT_EQ(opened.error().display(), "filesystem error: Not a directory");
}

TEST(OpenDb, TightensAnExistingDirectoryAndFile) {
  TempDir tmp;
  fs::path dir = tmp.path() / "data";
  // The looser modes are set explicitly after the files exist, so the starting point does not
  // depend on the umask and open_db must really change them.
  prebuild(dir, kBase);
  ::chmod(dir.c_str(), 0755);
  ::chmod((dir / db::kDatabaseFile).c_str(), 0644);
  auto opened = db::open_db(dir);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / db::kDatabaseFile), 0600u);
}

// Sets or unsets environment variables for one scope.
struct Env {
  // Holds the value each name had before its first change; nullopt means the variable was not set
  // at all, which differs from set but empty.
  std::map<std::string, std::optional<std::string>> saved;
  void set(const char* name, const char* value) {
    // Only the first change of a name is recorded. A second set of XDG_DATA_HOME in the same scope
    // would otherwise save the test's own value as the one to restore.
    if (!saved.contains(name)) {
      // The text is copied at once because a later setenv or unsetenv may invalidate the pointer
      // from getenv.
      const char* old = std::getenv(name);
      saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Being a destructor, this also runs when a fatal assertion leaves the test early.
  ~Env() {
    for (const auto& [name, value] : saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
};

TEST(DataDir, FromTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;  // nullptr: AppPathUnavailable
  };
  // An absolute XDG_DATA_HOME wins, even with HOME unset. An empty or relative one counts as
  // unset, and HOME then supplies .local/share. HOME is held to the same rule, so "rel" with
  // "also-relative" yields no path.
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data/app.parvelin.desktop"},
      {"/x/data", nullptr, "/x/data/app.parvelin.desktop"},
      {nullptr, "/home/u", "/home/u/.local/share/app.parvelin.desktop"},
      {"", "/home/u", "/home/u/.local/share/app.parvelin.desktop"},
      {"relative/data", "/home/u", "/home/u/.local/share/app.parvelin.desktop"},
      {nullptr, nullptr, nullptr},
      {nullptr, "", nullptr},
      {"rel", "also-relative", nullptr},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so every case starts from the real environment.
    Env env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    auto dir = db::data_dir();
    // Null has to be replaced by a word here, since a std::string cannot be built from a null
    // pointer.
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    if (c.expected) {
      ASSERT_TRUE(dir.has_value()) << dir.error().display();
      EXPECT_EQ(dir->string(), c.expected);
    } else {
      ASSERT_FALSE(dir.has_value());
      EXPECT_EQ(dir.error().display(), "application path unavailable");
    }
  }
}

TEST(DataDir, OpenDbWithoutAPathFollowsXdgDataHome) {
  TempDir tmp;
  Env env;
  env.set("XDG_DATA_HOME", tmp.path().c_str());
  auto opened = db::open_db();
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  EXPECT_EQ((*opened)->data_directory(), tmp.path() / "app.parvelin.desktop");
  // The file name is spelled out, so a change to db::kDatabaseFile, which the other tests follow
  // silently, fails here.
  EXPECT_TRUE(fs::exists(tmp.path() / "app.parvelin.desktop" / "parvelin.sqlite3"));

  env.set("XDG_DATA_HOME", nullptr);
  env.set("HOME", nullptr);
  auto unavailable = db::open_db();
  ASSERT_FALSE(unavailable.has_value());
  EXPECT_EQ(unavailable.error().display(), "application path unavailable");
}

TEST(ImagesDir, CreatedPrivateOnEveryCall) {
  TempDir tmp;
  auto opened = db::open_db(tmp.path() / "data");
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  // The second pass finds the directory already there and must succeed with the same path and
  // mode.
  for (int i = 0; i < 2; ++i) {
    auto images = db::images_dir(**opened);
    ASSERT_TRUE(images.has_value()) << images.error().display();
    EXPECT_EQ(*images, tmp.path() / "data" / "images");
    EXPECT_EQ(mode_of(*images), 0700u);
  }
  // Removing the directory while the database is open shows that images_dir creates it again and
  // does not rely on an earlier call.
  fs::remove(tmp.path() / "data" / "images");
  EXPECT_TRUE(db::images_dir(**opened).has_value());
  EXPECT_TRUE(fs::is_directory(tmp.path() / "data" / "images"));

  std::ofstream(tmp.path() / "plain") << "x";
  // The path given as the data directory is a regular file, so nothing can be created inside it.
  // Only the error's prefix is fixed.
  auto bad = db::images_dir(tmp.path() / "plain");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().display().starts_with("filesystem error: ")) << bad.error().display();
}

TEST(TimeText, FewestExactFractionDigits) {
  using namespace std::chrono;
  const sys_days day = 2026y / March / 5;
  const auto base = day + 14h + 7min + 9s;
  struct Case {
    system_clock::duration offset;
    const char* text;
  };
  // The fraction grows in steps of three digits, to the shortest that is exact. 120ms gives .120
  // with its zero kept, 100us needs six digits as .000100, and 1ns needs all nine.
  const Case cases[] = {
      {0ns, "2026-03-05T14:07:09+00:00"},
      {123ms, "2026-03-05T14:07:09.123+00:00"},
      {120ms, "2026-03-05T14:07:09.120+00:00"},
      {123456us, "2026-03-05T14:07:09.123456+00:00"},
      {100us, "2026-03-05T14:07:09.000100+00:00"},
      {123456789ns, "2026-03-05T14:07:09.123456789+00:00"},
      {1ns, "2026-03-05T14:07:09.000000001+00:00"},
      {999999999ns, "2026-03-05T14:07:09.999999999+00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(db::time_text(base + c.offset), c.text);
  EXPECT_EQ(db::time_text(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
  // Half a second past the last second of the year must stay .500; rounding would carry into 2025.
  EXPECT_EQ(db::time_text(sys_days{2024y / December / 31} + 23h + 59min + 59s + 500ms),
            "2024-12-31T23:59:59.500+00:00");
  EXPECT_TRUE(std::regex_match(db::now_text(), kTimeText)) << db::now_text();
}

TEST(Statement, NumberedParametersKeepTextVerbatim) {
  TempDir tmp;
  auto opened = db::open_db(tmp.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  auto conn = (*opened)->conn();
  // Pasted into the SQL, the quote would end the literal and the rest would run as a statement.
  // Bound as a parameter, it must come back unchanged.
  const std::string tricky = "x'); DROP TABLE clipboard_history; --";
  auto insert =
      db::Statement::prepare(conn,
                             "INSERT INTO clipboard_history (text, created_at, source, width) "
                             "VALUES (?1, ?2, ?3, ?4)")
          .value();
  ASSERT_TRUE(insert.bind(1, tricky).has_value());
  ASSERT_TRUE(insert.bind(2, db::now_text()).has_value());
  ASSERT_TRUE(insert.bind(3, std::string_view("user")).has_value());
  ASSERT_TRUE(insert.bind_null(4).has_value());
  ASSERT_TRUE(insert.run().has_value());

  auto select = db::Statement::prepare(conn,
                                       "SELECT text, width FROM clipboard_history WHERE "
                                       "id = ?1")
                    .value();
  // The last row id is kept per connection, so it must be asked of the one that did the insert. An
  // INTEGER PRIMARY KEY is the row id itself, so it can be compared with id.
  ASSERT_TRUE(select.bind(1, sqlite3_last_insert_rowid(conn)).has_value());
  ASSERT_TRUE(select.step().value());
  EXPECT_EQ(select.column_text(0), tricky);
  EXPECT_EQ(select.column_optional_int64(1), std::nullopt);
  // The id is unique, so a second step finds no further row.
  EXPECT_FALSE(select.step().value());

  // An unknown column is reported by prepare itself, before any step.
  auto bad = db::Statement::prepare(conn, "SELECT nope FROM clipboard_history");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "database error: no such column: nope");
  // created_at is NOT NULL without a default, so leaving it out fails when the insert runs.
  auto failing = db::exec(conn, "INSERT INTO clipboard_history (text) VALUES ('no time')");
  ASSERT_FALSE(failing.has_value());
  EXPECT_TRUE(failing.error().display().starts_with("database error: NOT NULL constraint failed"))
      << failing.error().display();
}

}  // namespace
