// The error of the history layer: five variants, each with a user-readable display text that
// crosses the command boundary as a plain JSON string.
// Threads: plain values; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

struct sqlite3;

namespace error {

// The variants, in their fixed order.
struct Clipboard {
  std::string text;
};
struct Database {
  int code = 0;         // the SQLite result code (extended when known)
  std::string message;  // SQLite's message
};
struct Filesystem {
  std::error_code cause;
};
struct AppPathUnavailable {};
struct Lock {
  std::string text;
};

class ParvelinError {
 public:
  using Value = std::variant<Clipboard, Database, Filesystem, AppPathUnavailable, Lock>;

  ParvelinError(Value value) : value_(std::move(value)) {}
  // A failed SQLite call: the message is the connection's, or the code's description when there
  // is no connection.
  ParvelinError(sqlite3* connection, int rc);
  // An I/O failure; the message is the error code's, without the paths.
  ParvelinError(std::error_code cause) : value_(Filesystem{cause}) {}
  ParvelinError(const std::filesystem::filesystem_error& e) : value_(Filesystem{e.code()}) {}

  static ParvelinError clipboard(std::string text) { return Value{Clipboard{std::move(text)}}; }
  static ParvelinError database(int code, std::string message) {
    return Value{Database{code, std::move(message)}};
  }
  static ParvelinError app_path_unavailable() { return Value{AppPathUnavailable{}}; }
  static ParvelinError lock(std::string text) { return Value{Lock{std::move(text)}}; }

  const Value& value() const { return value_; }
  std::size_t index() const { return value_.index(); }
  // "clipboard error: …", "database error: …", "filesystem error: …",
  // "application path unavailable", "database lock error: …".
  std::string display() const;
  // The wrapped error of Database and Filesystem; nullptr for the others.
  const Database* database_cause() const { return std::get_if<Database>(&value_); }
  const std::error_code* io_cause() const;

 private:
  Value value_;
};

template <class T>
using DbResult = std::expected<T, ParvelinError>;

}  // namespace error

using ParvelinError = error::ParvelinError;
