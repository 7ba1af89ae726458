// Sensitive-text detector: does a text look like a secret? One table of regular expressions
// (ui/src/core/sensitive-patterns.json), built into the executable and shared with the interface.
// Threads: any thread; the first call compiles the table while other callers wait.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sensitive {

// One row of the table.
struct PatternDef {
  std::string id;
  std::string pattern;
  std::string flags;  // "i" anywhere: ignore letter case; other letters are ignored
};

// The table built into the executable.
std::string_view embedded_table();

// Reads a table: a JSON array of objects with the text keys "id", "pattern" and "flags" (other
// keys are ignored). The error is the message the program stops with.
std::expected<std::vector<PatternDef>, std::string> parse_table(std::string_view json);

// The compiled rows, in table order (PCRE2, UTF + UCP, JIT when available). Immutable; searches
// from several threads do not block one another.
class Matcher {
 public:
  // Fails on the first row that does not compile, with a message naming it.
  static std::expected<Matcher, std::string> compile(const std::vector<PatternDef>& rows);

  Matcher(Matcher&&) noexcept;
  Matcher& operator=(Matcher&&) noexcept;
  ~Matcher();

  std::size_t size() const;
  // Whether row `index` matches anywhere in `text`. A match error counts as a match.
  bool row_matches(std::size_t index, std::string_view text) const;
  // Whether any row matches, stopping at the first that does. An empty text matches nothing.
  bool matches(std::string_view text) const;

 private:
  struct Rows;
  explicit Matcher(std::unique_ptr<Rows> rows);
  std::unique_ptr<Rows> rows_;
};

// Whether any row of the embedded table matches `text`. The table is compiled on the first call,
// once whatever the threads; a defective table stops the program with its message.
bool detect_sensitive_text(std::string_view text);

}  // namespace sensitive
