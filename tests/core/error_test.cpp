/*
 * Pins the behaviour of ParvelinError that other code can observe: the text from display, the
 * index of each variant and the cause kept inside. Errors are built through the named factories,
 * from a std::error_code, from a filesystem_error and from a SQLite connection with its result
 * code. The display texts are compared exactly, so changing their wording breaks these tests.
 */
#include "base/error.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

struct DisplayCase {
  const char* name;
  ParvelinError error;
  std::string text;
};

TEST(ParvelinError, DisplayTexts) {
  const DisplayCase cases[] = {
      {"clipboard", ParvelinError::clipboard("no owner"), "clipboard error: no owner"},
      {"database", ParvelinError::database(SQLITE_BUSY, "database is locked"),
       "database error: database is locked"},
      {"filesystem", ParvelinError(std::make_error_code(std::errc::not_a_directory)),
       "filesystem error: Not a directory"},
      {"app path", ParvelinError::app_path_unavailable(), "application path unavailable"},
      {"lock", ParvelinError::lock("connection mutex poisoned"),
       "database lock error: connection mutex poisoned"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.error.display(), c.text) << c.name;
}

TEST(ParvelinError, VariantsInOrder) {
  // Callers may compare these numbers, as the database tests do with index 2 for a filesystem
  // error, so reordering the variants would change their meaning.
  EXPECT_EQ(ParvelinError::clipboard("x").index(), 0u);
  EXPECT_EQ(ParvelinError::database(1, "x").index(), 1u);
  EXPECT_EQ(ParvelinError(std::make_error_code(std::errc::io_error)).index(), 2u);
  EXPECT_EQ(ParvelinError::app_path_unavailable().index(), 3u);
  EXPECT_EQ(ParvelinError::lock("x").index(), 4u);
}

TEST(ParvelinError, CauseOnlyForDatabaseAndFilesystem) {
  // Each cause accessor returns null unless the error is of its own kind, so the pointer must be
  // checked before it is read.
  auto io = ParvelinError(std::make_error_code(std::errc::permission_denied));
  ASSERT_NE(io.io_cause(), nullptr);
  EXPECT_EQ(*io.io_cause(), std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(io.database_cause(), nullptr);

  auto database = ParvelinError::database(SQLITE_CONSTRAINT, "UNIQUE constraint failed");
  ASSERT_NE(database.database_cause(), nullptr);
  EXPECT_EQ(database.database_cause()->code, SQLITE_CONSTRAINT);
  EXPECT_EQ(database.io_cause(), nullptr);

  for (const auto& none : {ParvelinError::clipboard("x"), ParvelinError::app_path_unavailable(),
                           ParvelinError::lock("x")}) {
    EXPECT_EQ(none.database_cause(), nullptr);
    EXPECT_EQ(none.io_cause(), nullptr);
  }
}

TEST(ParvelinError, FromFilesystemErrorUsesTheCodesMessageOnly) {
  // The exception's own what() would also carry the "cannot create directories" text and the path.
  std::filesystem::filesystem_error e("cannot create directories", "/a/b",
                                      std::make_error_code(std::errc::not_a_directory));
  // This form needs an implicit conversion, so the constructor must not become explicit.
  ParvelinError error = e;
  EXPECT_EQ(error.display(), "filesystem error: Not a directory");
}

TEST(ParvelinError, FromSqliteConnection) {
  sqlite3* connection = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &connection), SQLITE_OK);
  int rc = sqlite3_exec(connection, "SELECT * FROM nowhere", nullptr, nullptr, nullptr);
  // Built before the connection is closed, because the message text is taken from it.
  ParvelinError error(connection, rc);
  EXPECT_EQ(error.display(), "database error: no such table: nowhere");
  ASSERT_NE(error.database_cause(), nullptr);
  EXPECT_EQ(error.database_cause()->code, SQLITE_ERROR);
  sqlite3_close(connection);

  // Without a connection there is no stored message to read, yet the error must still have a text.
  EXPECT_EQ(ParvelinError(nullptr, SQLITE_NOMEM).display(), "database error: out of memory");
}

TEST(ParvelinError, DisplayHasNoTrailingPeriodOrNewline) {
  for (const auto& e : {ParvelinError::clipboard("a"), ParvelinError::app_path_unavailable(),
                        ParvelinError(std::make_error_code(std::errc::io_error))}) {
    auto text = e.display();
    // Must be fatal: back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), '\n');
  }
}

}  // namespace
