// Sensitive-text scan benchmark: throughput of the whole detector on 100 KB of ordinary text and on
// adversarial texts, and the slowest adversarial text for each row of the table.
#include "history/sensitive.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The 102,400 bytes bound every generated text and feed the throughput figures: bytes / 1e3 /
// milliseconds is MB/s, so a scan of 0.5 ms prints about 205 MB/s.
constexpr std::size_t kSize = 100 * 1024;

using Clock = std::chrono::steady_clock;

// A floating-point duration keeps fractions of a millisecond, which matter because one scan may
// take far less than 1 ms. The steady clock does not jump when the system time is set.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The fastest of three runs: the cost of the scan itself, without scheduling noise.
template <typename F>
double best_of_three_ms(F&& scan) {
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    scan();
    const double ms = ms_since(start);
    // The first run is taken whatever it cost. Without the i == 0 test the starting 0 would stay
    // the minimum and each result would be 0.
    if (i == 0 || ms < best) best = ms;
  }
  return best;
}

// Prose, code, paths, numbers and links without credentials, repeated to the size.
std::string ordinary_text() {
  const std::vector<std::string> lines{
      "The quarterly report is attached; please review sections 2.1 to 2.4 before Friday.\n",
      "Meeting moved to 10:30 in room 4B, see https://example.org/agenda?week=12#notes.\n",
      "const total = items.reduce((sum, item) => sum + item.price * item.qty, 0);\n",
      "/home/user/projects/app-v1.2.3/src/main.cpp:42:17: warning: unused variable 'x'\n",
      "Order #2024-0815-AB shipped to 221B Baker Street, London NW1 6XE, United Kingdom.\n",
      "Temperatures ranged from -4.5 to +12.25 degrees; humidity 63%, wind 18 km/h NNE.\n",
      "Café crème, naïve façade, Straße, Ελληνικά, Русский, 日本語のテキスト, emoji 😀👍.\n",
      "git commit -m \"fix: handle empty input\" && git push origin feature/login-form\n",
  };
  std::string text;
  // Whole lines are added in rotation until the size is reached, so the text overshoots by less
  // than one line before the cut below.
  for (std::size_t i = 0; text.size() < kSize; ++i)
    text += lines[i % lines.size()];
  // The cut counts bytes and ignores line and character boundaries, which makes the length exactly
  // kSize, as the MB/s figure for ordinary text assumes.
  text.resize(kSize);
  return text;
}

// The label stands for the text in the printed tables, where 100 KB of repeated pieces could not
// be shown.
struct Text {
  std::string label;
  std::string text;
};

// Each piece repeated to 100 KB, between every prefix and suffix: long runs of the characters the
// rows repeat, broken or finished where a row would backtrack.
std::vector<Text> adversarial_texts() {
  // The three lists are combined in full: 8 prefixes, 37 pieces and 7 suffixes give 2072 texts,
  // about 212 MB held in memory together. One more piece adds 56 texts, and each text costs three
  // scans for the detector and three more for each row.
  const std::vector<std::string> prefixes{
      "", "password:", "pwd", "authorization:", "bearer", "http://", "eyJ", "api_key"};
  const std::vector<std::string> pieces{"a.",
                                        "ab-",
                                        "a",
                                        "-eyJ",
                                        "-sk-",
                                        "1.1+",
                                        " ",
                                        "\t",
                                        "a:",
                                        "a://",
                                        "-e",
                                        "-ey",
                                        "eyJ-",
                                        "a1.",
                                        "_",
                                        "-ghp_",
                                        "AKIA",
                                        "-AIza",
                                        "SG.a",
                                        "é",
                                        "ſ",
                                        "a:b@",
                                        "password: ab ",
                                        "authorization: ",
                                        "-----BEGIN ",
                                        "x.y://",
                                        "eyJaaaaaaaaaaa.",
                                        "-xoxb-",
                                        "-glpat-",
                                        "api_key=",
                                        "\"",
                                        "'",
                                        "\"api_key\": \"",
                                        "'secret':",
                                        "\"password\" ",
                                        "-sk-_",
                                        "_-"};
  const std::vector<std::string> suffixes{"", "@", ".", ":", "://u:p !@", "basic", ".x"};
  std::vector<Text> texts;
  for (const auto& prefix : prefixes) {
    for (const auto& piece : pieces) {
      for (const auto& suffix : suffixes) {
        std::string text = prefix;
        // Room for the suffix is kept free, so the total never passes kSize but may fall short by
        // less than one piece. With no prefix, "-eyJ" and "@", 25,599 pieces fit and the text has
        // 102,397 bytes.
        while (text.size() + piece.size() + suffix.size() <= kSize)
          text += piece;
        text += suffix;
        // The label reads like an expression: prefix "pwd", piece "a." and suffix "@" give "pwd" +
        // "a."... + "@". The finished text is moved, which spares a second 100 KB copy.
        texts.push_back(
            {"\"" + prefix + "\" + \"" + piece + "\"... + \"" + suffix + "\"", std::move(text)});
      }
    }
  }
  return texts;
}

}  // namespace

// Rows and matcher are built here, apart from the detector's own table, because the last section
// times single rows and prints their ids. A table that fails to parse or compile ends the run with
// status 1 before anything is timed.
int main() {
  auto rows = sensitive::parse_table(sensitive::embedded_table());
  if (!rows) {
    std::fprintf(stderr, "%s\n", rows.error().c_str());
    return 1;
  }
  auto matcher = sensitive::Matcher::compile(*rows);
  if (!matcher) {
    std::fprintf(stderr, "%s\n", matcher.error().c_str());
    return 1;
  }

  // This has to stay ahead of the other detector calls, or the compile cost would land in the
  // first ordinary round instead. The figure also includes scanning the short text.
  const auto compile_start = Clock::now();
  sensitive::detect_sensitive_text("warm up");  // compiles the table
  std::printf("table compile (first call): %.2f ms\n", ms_since(compile_start));

  const std::string ordinary = ordinary_text();
  constexpr int kRounds = 50;
  std::vector<double> times;
  bool any = false;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    // The call stands left of ||, so it runs in every round. With the operands swapped, a first
    // hit would skip the later scans and their times would be close to zero.
    any = sensitive::detect_sensitive_text(ordinary) || any;
    times.push_back(ms_since(start));
  }
  // Sorting puts the slowest round last and the median in the middle. With 50 rounds, index 25 is
  // the upper of the two middle values.
  std::sort(times.begin(), times.end());
  std::printf("ordinary 100 KB: median %.3f ms, max %.3f ms, %.0f MB/s (sensitive: %s)\n",
              times[times.size() / 2], times.back(), kSize / 1e3 / times[times.size() / 2],
              any ? "yes" : "no");

  const auto texts = adversarial_texts();
  double total_ms = 0, worst_ms = 0;
  std::size_t bytes = 0, worst = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const double ms = best_of_three_ms([&] { sensitive::detect_sensitive_text(texts[i].text); });
    total_ms += ms;
    // Real sizes are summed because a text may be slightly shorter than kSize.
    bytes += texts[i].text.size();
    // The strict comparison keeps the first of equally slow texts, and worst stays a valid index
    // even if no time exceeds 0.
    if (ms > worst_ms) worst_ms = ms, worst = i;
  }
  std::printf(
      "adversarial (best of 3 runs each): %zu texts of 100 KB, %.0f MB/s overall, "
      "slowest %.3f ms on %s\n",
      texts.size(), bytes / 1e3 / total_ms, worst_ms, texts[worst].label.c_str());

  std::printf("\nslowest adversarial text per row (row alone):\n");
  // The index r addresses the matcher and the parsed rows alike, so the id printed below relies on
  // both keeping the same order. This is the long part of the run: 2072 texts times three scans
  // for each row.
  for (std::size_t r = 0; r < matcher->size(); ++r) {
    double row_worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const double ms = best_of_three_ms([&] { matcher->row_matches(r, texts[i].text); });
      if (ms > row_worst) row_worst = ms, at = i;
    }
    std::printf("  %-28s %8.3f ms  %s\n", (*rows)[r].id.c_str(), row_worst,
                texts[at].label.c_str());
  }
  return 0;
}
