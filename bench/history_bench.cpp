// save_history and list_history against a history of 100,000 rows: median and p99 per call.
//
//   history_bench [samples]
//
// A save prunes the history to its maximum count (500 at most), so a save into 100,000 rows
// deletes 99,500 of them; the table is restored to 100,000 rows (outside the timing) before each
// such sample. The steady state, a history already at its maximum, is measured as well.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "history/db.hpp"
#include "history/history.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 100'000;

struct Stats {
  double median, p99;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&v](double q) { return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))]; };
  return {at(0.5), at(0.99)};
}

bool exec(db::Db& database, const std::string& sql) {
  auto c = database.conn();
  auto r = db::exec(c, sql.c_str());
  if (!r) std::fprintf(stderr, "%s\n", r.error().display().c_str());
  return r.has_value();
}

std::string sample_text(std::mt19937& rng) {
  static const char* words[] = {"meeting", "notes", "the",    "invoice", "link",
                                "copied",  "from",  "editor", "draft",   "summary"};
  std::string text;
  while (text.size() < 180) {
    text += words[rng() % 10];
    text += ' ';
  }
  return text;
}

template <class F>
std::vector<double> time_calls(int samples, F&& call) {
  std::vector<double> ms;
  for (int i = 0; i < samples; ++i) {
    auto t = Clock::now();
    if (!call(i)) std::exit(1);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  return ms;
}

void print(const char* what, const Stats& s) {
  std::printf("  %-58s median %7.3f ms   p99 %7.3f ms\n", what, s.median, s.p99);
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
  std::string pattern = (fs::temp_directory_path() / "parvelin-hbench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  auto opened = db::open_db(dir);
  if (!opened) return 1;
  db::Db& database = **opened;
  const db::ActiveAppSource no_app = [] { return std::optional<models::InstalledApp>(); };
  std::mt19937 rng(11);

  // 100,000 rows of about 180 bytes, every 50th a screenshot row with a thumbnail; kept aside
  // in a backup table for the restores.
  {
    auto c = database.conn();
    if (!db::exec(c, "BEGIN")) return 1;
    auto insert = db::Statement::prepare(
        c,
        "INSERT INTO clipboard_history (text, created_at, source, kind, thumb, width, height) "
        "VALUES (?1, ?2, 'user', ?3, ?4, ?5, ?6)");
    const std::string thumb = "data:image/png;base64," + std::string(6000, 'A');
    for (int i = 0; i < kRows; ++i) {
      bool image = i % 50 == 0;
      insert->reset();
      (void)insert->bind(1, std::string_view(sample_text(rng)));
      (void)insert->bind(2, std::string_view(db::now_text()));
      (void)insert->bind(3, std::string_view(image ? "image" : "text"));
      if (image) {
        (void)insert->bind(4, std::string_view(thumb));
        (void)insert->bind(5, 1440);
        (void)insert->bind(6, 900);
      }
      if (!insert->run()) return 1;
    }
    if (!db::exec(c, "COMMIT; CREATE TABLE backup AS SELECT * FROM clipboard_history")) return 1;
  }

  std::printf("history with %d rows (%s)\n", kRows, dir.c_str());

  auto list = [&](std::optional<std::int64_t> limit) {
    return [&database, limit](int) { return db::list_history(database, limit).has_value(); };
  };
  print("list_history (default limit 50)", stats(time_calls(samples, list(std::nullopt))));
  print("list_history (limit 500)", stats(time_calls(samples, list(500))));

  // A save into 100,000 rows, pruning to 500: restored before every sample.
  std::vector<double> first_saves;
  for (int i = 0; i < std::max(5, samples / 10); ++i) {
    if (!exec(database,
              "DELETE FROM clipboard_history;"
              "INSERT INTO clipboard_history SELECT * FROM backup;")) {
      return 1;
    }
    auto t = Clock::now();
    auto r = db::save_history(database, {sample_text(rng), false, std::nullopt, 500}, no_app);
    first_saves.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    if (!r || r->row_count != 500) return 1;
  }
  print("save_history into 100,000 rows (prunes 99,500)", stats(first_saves));

  // The table at its maximum: every save inserts one row and prunes one.
  print("save_history at the maximum (500 rows kept)", stats(time_calls(samples, [&](int) {
          auto r = db::save_history(database, {sample_text(rng), false, std::nullopt, 500}, no_app);
          return r && r->kept;
        })));
  print("save_history at the default maximum (50 rows kept)", stats(time_calls(samples, [&](int) {
          auto r = db::save_history(database, {sample_text(rng), false}, no_app);
          return r && r->kept;
        })));

  // list_history once more with the full table, and a refused save (count only).
  (void)exec(database,
             "DELETE FROM clipboard_history; INSERT INTO clipboard_history SELECT * FROM backup;");
  print("save_history refused (sensitive) at 100,000 rows", stats(time_calls(samples, [&](int) {
          auto r = db::save_history(database, {"x", true}, no_app);
          return r && !r->kept;
        })));

  opened->reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
