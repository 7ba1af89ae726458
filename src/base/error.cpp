/*
 * Builds the history layer's error from a failed SQLite call, and turns a stored variant into its
 * display text or its I/O cause.
 */
#include "base/error.hpp"

#include <sqlite3.h>

namespace error {

// sqlite3_errmsg describes the connection's latest call, so construct this before the connection
// is used again.
ParvelinError::ParvelinError(sqlite3* connection, int rc)
    : value_(Database{connection ? sqlite3_extended_errcode(connection) : rc,
                      connection ? sqlite3_errmsg(connection) : sqlite3_errstr(rc)}) {}

std::string ParvelinError::display() const {
  // std::visit needs an overload for each alternative, so a variant added to Value without one
  // here does not compile.
  struct Visitor {
    std::string operator()(const Clipboard& e) const { return "clipboard error: " + e.text; }
    std::string operator()(const Database& e) const { return "database error: " + e.message; }
    std::string operator()(const Filesystem& e) const {
      return "filesystem error: " + e.cause.message();
    }
    std::string operator()(const AppPathUnavailable&) const {
      return "application path unavailable";
    }
    std::string operator()(const Lock& e) const { return "database lock error: " + e.text; }
  };
  return std::visit(Visitor{}, value_);
}

const std::error_code* ParvelinError::io_cause() const {
  const auto* fs = std::get_if<Filesystem>(&value_);
  return fs ? &fs->cause : nullptr;
}

}  // namespace error
