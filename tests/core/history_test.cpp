#include "history/history.hpp"

#include <filesystem>
#include <future>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "history/images.hpp"
#include "app/dispatch.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using models::IgnoredAppEntry;
using models::InstalledApp;
using models::SaveResult;
using test_support::mode_of;
using test_support::read_file;
using test_support::strict_png_decode;
using test_support::TempDir;
using test_support::unbase64;

const db::ActiveAppSource kNoApp = [] { return std::optional<InstalledApp>(); };

class History : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::open_db(dir_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    db_ = *opened;
  }

  db::Db& db() { return *db_; }
  fs::path images() const { return dir_.path() / "images"; }

  void sql(const std::string& statement) {
    auto c = db_->conn();
    auto r = db::exec(c, statement.c_str());
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
  std::int64_t scalar(const std::string& query) {
    auto c = db_->conn();
    auto s = db::Statement::prepare(c, query);
    EXPECT_TRUE(s.has_value());
    EXPECT_TRUE(s->step().value_or(false)) << query;
    return s->column_int64(0);
  }
  std::string text_of(const std::string& query) {
    auto c = db_->conn();
    auto s = db::Statement::prepare(c, query);
    EXPECT_TRUE(s.has_value());
    EXPECT_TRUE(s->step().value_or(false)) << query;
    return s->column_text(0);
  }
  std::int64_t rows() { return scalar("SELECT COUNT(*) FROM clipboard_history"); }

  // `n` text rows inserted directly.
  void fill(int n) {
    sql("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
        std::to_string(n) +
        ") INSERT INTO clipboard_history (text, created_at, source) "
        "SELECT 'row ' || i, '2026-01-01T00:00:00+00:00', 'user' FROM k");
  }

  SaveResult save(db::SaveHistoryArgs args, const db::ActiveAppSource& app = kNoApp) {
    auto r = db::save_history(db(), args, app);
    EXPECT_TRUE(r.has_value()) << r.error().display();
    return r.value_or(SaveResult{});
  }

  SaveResult shot(const images::RgbaImage& image, db::SaveScreenshotArgs args) {
    auto r = db::save_screenshot(db(), image, args);
    EXPECT_TRUE(r.has_value()) << r.error().display();
    return r.value_or(SaveResult{});
  }

  void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  // The names in the images directory, temporary files included.
  std::set<std::string> image_names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(images()))
      names.insert(e.path().filename().string());
    return names;
  }

  TempDir dir_;
  std::shared_ptr<db::Db> db_;
};

images::RgbaImage image(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  images::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    img.pixels[i] = i % 4 == 3 ? 255 : std::uint8_t(rng() % 4 * 60);
  return img;
}

// --- text history

TEST_F(History, SizeLimitInUtf8Bytes) {
  std::string cjk;
  for (int i = 0; i < 40'000; ++i)
    cjk += "\xe4\xb8\xad";  // U+4E2D
  struct Case {
    std::string text;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {std::string(102'400, 'a'), std::nullopt},
      {std::string(102'401, 'a'), "oversized (102401 bytes)"},
      {cjk, "oversized (120000 bytes)"},
      {"", std::nullopt},
      {"   \n\t", std::nullopt},
  };
  for (const Case& c : cases) {
    std::int64_t before = rows();
    SaveResult r = save({c.text, false});
    EXPECT_EQ(r.kept, !c.reason) << c.text.size();
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.id.has_value(), r.kept);
    EXPECT_EQ(r.row_count, before + (r.kept ? 1 : 0));
  }
}

TEST_F(History, MaxItemsClamps) {
  struct Case {
    std::optional<std::int64_t> max_items;
    int prefill;
    std::int64_t remaining;
  };
  const Case cases[] = {
      {std::nullopt, 60, 50}, {-5, 30, 20},       {0, 30, 20},     {19, 30, 20},
      {20, 30, 20},           {21, 30, 21},       {499, 600, 499}, {500, 600, 500},
      {501, 600, 500},        {10'000, 600, 500}, {30, 10, 11},
  };
  for (const Case& c : cases) {
    sql("DELETE FROM clipboard_history");
    fill(c.prefill);
    SaveResult r = save({"new", false, std::nullopt, c.max_items});
    EXPECT_TRUE(r.kept);
    EXPECT_EQ(r.row_count, c.remaining) << c.max_items.value_or(-999);
    EXPECT_EQ(rows(), c.remaining);
    // The newest rows survive, the new one included.
    EXPECT_EQ(scalar("SELECT MAX(id) FROM clipboard_history"), *r.id);
  }
  EXPECT_EQ(db::clamp_max_items(std::nullopt, 20), 20);
  EXPECT_EQ(db::clamp_max_items(std::nullopt, 50), 50);
}

TEST_F(History, PruningRemovesTheFilesOfPrunedImages) {
  fs::create_directories(images());
  // Oldest: an image row with its file, then 19 text rows; a text row's stray file stays.
  sql("INSERT INTO clipboard_history (text, created_at, kind, image_path) VALUES "
      "('Screenshot 1×1', 't', 'image', 'images/1.png')");
  fill(19);
  sql("INSERT INTO clipboard_history (text, created_at, kind) VALUES ('shot', 't', 'image')");
  const std::int64_t newer_image = scalar("SELECT MAX(id) FROM clipboard_history");
  touch(images() / "1.png");
  touch(images() / "2.png");
  touch(images() / (std::to_string(newer_image) + ".png"));

  SaveResult r = save({"one more", false, std::nullopt, 20});
  EXPECT_TRUE(r.kept);
  EXPECT_EQ(r.row_count, 20);
  EXPECT_EQ(scalar("SELECT MIN(id) FROM clipboard_history"), 3);
  EXPECT_FALSE(fs::exists(images() / "1.png"));
  EXPECT_TRUE(fs::exists(images() / "2.png"));  // row 2 was a text row
  EXPECT_TRUE(fs::exists(images() / (std::to_string(newer_image) + ".png")));
}

TEST_F(History, PruneFailureKeepsTheNewRow) {
  fill(25);
  // A trigger makes every delete fail.
  sql("CREATE TRIGGER no_delete BEFORE DELETE ON clipboard_history "
      "BEGIN SELECT RAISE(ABORT, 'deletes are off'); END");
  auto r = db::save_history(db(), {"kept anyway", false, std::nullopt, 20}, kNoApp);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "database error: deletes are off");
  EXPECT_EQ(rows(), 26);
  EXPECT_EQ(text_of("SELECT text FROM clipboard_history ORDER BY id DESC LIMIT 1"), "kept anyway");
}

TEST_F(History, FrontmostApplicationIsAskedWithoutTheDatabaseLock) {
  // Another thread's database call completes while the application source runs: the lock is not
  // held around it (held, the call would stay blocked until the source returns).
  bool other_call_finished = false;
  std::future<db::DbResult<std::vector<models::HistoryItem>>> other;  // outlives a held lock
  const db::ActiveAppSource app = [&] {
    other = std::async(std::launch::async, [&] { return db::list_history(db(), 5); });
    other_call_finished = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    return std::optional<InstalledApp>();
  };
  EXPECT_TRUE(save({"noted while the front application is asked", false}, app).kept);
  EXPECT_TRUE(other_call_finished);
}

TEST_F(History, SensitiveTextsAreRefused) {
  struct Case {
    std::string text;
    bool flag;
    bool kept;
  };
  const Case cases[] = {
      {"a harmless note", true, false},
      {"aws key AKIAIOSFODNN7EXAMPLE in a note", false, false},
      {"password: hunter22", false, false},
      {"a harmless note", false, true},
  };
  for (const Case& c : cases) {
    std::int64_t before = rows();
    SaveResult r = save({c.text, c.flag});
    EXPECT_EQ(r.kept, c.kept) << c.text;
    if (!c.kept) {
      EXPECT_EQ(r, (SaveResult{false, std::nullopt, "sensitive (not persisted)", before}));
    }
  }
}

TEST_F(History, IgnoredApplications) {
  const InstalledApp keepass{"KeePassXC", "org.keepassxc.KeePassXC", "/usr/bin/keepassxc"};
  auto entry = [](std::string name, std::string id, bool skip_history) {
    return IgnoredAppEntry{std::move(name), std::move(id), std::nullopt,
                           skip_history,    true,          std::nullopt};
  };
  struct Case {
    std::optional<InstalledApp> front;
    std::optional<std::vector<IgnoredAppEntry>> ignored;
    std::string text;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {keepass, std::vector{entry("KeePassXC", "org.keepassxc.KeePassXC", true)}, "note",
       "ignored app (KeePassXC)"},
      {keepass, std::vector{entry("Other", "org.keepassxc.keepassxc", true)}, "note",
       "ignored app (KeePassXC)"},  // ids compared without letter case
      {keepass, std::vector{entry("KeePassXC", "org.keepassxc.KeePassXC", false)}, "note",
       std::nullopt},  // skipHistory false never refuses
      {keepass, std::vector{entry("Editor", "org.example.Editor", true)}, "note", std::nullopt},
      {keepass, std::vector<IgnoredAppEntry>{}, "note", std::nullopt},
      {keepass, std::nullopt, "note", std::nullopt},
      {std::nullopt, std::vector{entry("KeePassXC", "org.keepassxc.KeePassXC", true)}, "note",
       std::nullopt},
      // The ignore check comes before the sensitive check.
      {keepass, std::vector{entry("KeePassXC", "org.keepassxc.KeePassXC", true)},
       "AKIAIOSFODNN7EXAMPLE", "ignored app (KeePassXC)"},
  };
  for (const Case& c : cases) {
    int asked = 0;
    SaveResult r = save({c.text, false, c.ignored}, [&] {
      ++asked;
      return c.front;
    });
    EXPECT_EQ(r.reason, c.reason) << c.text;
    EXPECT_EQ(r.kept, !c.reason);
    EXPECT_EQ(asked, 1);  // always asked once, so the last application seen stays current
  }
}

TEST_F(History, OversizedTextIsRefusedBeforeAskingForTheApplication) {
  int asked = 0;
  SaveResult r = save({std::string(200'000, 'x'), true}, [&] {
    ++asked;
    return std::optional<InstalledApp>();
  });
  EXPECT_EQ(r.reason, "oversized (200000 bytes)");
  EXPECT_EQ(asked, 0);
}

TEST_F(History, ListsNewestFirstWithTheSource) {
  save({"first", false});
  save({"second", false, std::nullopt, std::nullopt, "voice"});
  save({"third", false, std::nullopt, std::nullopt, "action:translate"});
  auto items = db::list_history(db(), std::nullopt);
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 3u);
  const char* texts[] = {"third", "second", "first"};
  const char* sources[] = {"action:translate", "voice", "user"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*items)[i].text, texts[i]);
    EXPECT_EQ((*items)[i].source, sources[i]);
    EXPECT_EQ((*items)[i].kind, "text");
    EXPECT_FALSE((*items)[i].sensitive);
    EXPECT_TRUE((*items)[i].created_at.ends_with("+00:00"));
  }
  EXPECT_GT((*items)[0].id, (*items)[1].id);
  nlohmann::ordered_json j = (*items)[2];
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "text", "createdAt", "sensitive", "source",
                                            "kind", "thumb", "width", "height"}));
  EXPECT_TRUE(j["thumb"].is_null() && j["width"].is_null() && j["height"].is_null());
}

TEST_F(History, ListLimitClamps) {
  fill(600);
  const std::pair<std::optional<std::int64_t>, std::size_t> cases[] = {
      {std::nullopt, 50}, {0, 1}, {-3, 1}, {1, 1}, {7, 7}, {500, 500}, {1000, 500}};
  for (auto [limit, expected] : cases) {
    auto items = db::list_history(db(), limit);
    ASSERT_TRUE(items.has_value());
    EXPECT_EQ(items->size(), expected) << limit.value_or(-999);
  }
}

TEST_F(History, ListFailsOnABadColumnType) {
  fill(2);
  sql("UPDATE clipboard_history SET width = 'wide' WHERE id = 1");
  auto items = db::list_history(db(), std::nullopt);
  ASSERT_FALSE(items.has_value());
  EXPECT_EQ(items.error().display(), "database error: invalid column type at index 7: width");
}

TEST_F(History, DeleteRemovesOnlyAnImageRowsFile) {
  fs::create_directories(images());
  fill(1);  // id 1: text
  sql("INSERT INTO clipboard_history (text, created_at, kind) VALUES ('s', 't', 'image')");
  touch(images() / "1.png");
  touch(images() / "2.png");
  struct Case {
    std::int64_t id;
    bool file_gone;
  };
  for (Case c : {Case{1, false}, Case{2, true}, Case{99, false}}) {
    auto r = db::delete_history_item(db(), c.id);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM clipboard_history WHERE id = " + std::to_string(c.id)),
              0);
    if (c.id <= 2) {
      EXPECT_EQ(!fs::exists(images() / (std::to_string(c.id) + ".png")), c.file_gone);
    }
  }
}

TEST_F(History, ClearRemovesRowsAndPngFilesOnly) {
  fill(5);
  sql("INSERT INTO ai_usage (day, requests) VALUES ('2026-01-01', 3)");
  fs::create_directories(images());
  for (const char* name : {"a.png", "7.png", "8.PNG", "notes.txt", "png"})
    touch(images() / name);
  ASSERT_TRUE(db::clear_history(db()).has_value());
  EXPECT_EQ(rows(), 0);
  EXPECT_FALSE(fs::exists(images() / "a.png"));
  EXPECT_FALSE(fs::exists(images() / "7.png"));
  for (const char* name : {"8.PNG", "notes.txt", "png"})
    EXPECT_TRUE(fs::exists(images() / name)) << name;
  EXPECT_EQ(scalar("SELECT requests FROM ai_usage"), 3);
  EXPECT_GT(scalar("SELECT COUNT(*) FROM schema_migrations"), 0);
  // Ids keep growing.
  EXPECT_EQ(*save({"after", false}).id, 6);
}

// Files under `dir` whose bytes contain `needle`.
std::vector<std::string> files_containing(const fs::path& dir, const std::string& needle) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && read_file(entry.path()).find(needle) != std::string::npos)
      found.push_back(entry.path().filename().string());
  }
  return found;
}

TEST_F(History, DeletedTextLeavesNoCopyOnDisk) {
  // A short text fits in its table page; a long one spills into overflow pages.
  const std::string marker = "deleted-marker-5f1c9a";
  struct Case {
    const char* what;
    std::size_t repeat;
    bool clear;
  };
  for (Case c : {Case{"short, delete", 1, false}, Case{"short, clear", 1, true},
                 Case{"long, delete", 2000, false}, Case{"long, clear", 2000, true}}) {
    std::string text;
    for (std::size_t i = 0; i < c.repeat; ++i)
      text += marker + " ";
    save({"kept before"});
    auto id = save({text}).id;
    ASSERT_TRUE(id.has_value()) << c.what;
    save({"kept after"});
    ASSERT_FALSE(files_containing(dir_.path(), marker).empty()) << c.what << ": not written";

    auto done = c.clear ? db::clear_history(db()) : db::delete_history_item(db(), *id);
    ASSERT_TRUE(done.has_value()) << c.what << ": " << done.error().display();
    EXPECT_EQ(files_containing(dir_.path(), marker), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(fs::file_size(dir_.path() / "parvelin.sqlite3-wal"), 0u) << c.what;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM clipboard_history WHERE text LIKE 'kept%'"),
              c.clear ? 0 : 2)
        << c.what;
    sql("DELETE FROM clipboard_history");
  }
}

TEST_F(History, SaveResultJson) {
  const std::pair<SaveResult, const char*> cases[] = {
      {{true, 7, std::nullopt, 3}, R"({"kept":true,"id":7,"reason":null,"rowCount":3})"},
      {{false, std::nullopt, "duplicate image", 0},
       R"({"kept":false,"id":null,"reason":"duplicate image","rowCount":0})"},
  };
  for (const auto& [result, json] : cases)
    EXPECT_EQ(nlohmann::ordered_json(result).dump(), json);
}

// --- screenshots

TEST_F(History, ScreenshotRowFileAndThumbnail) {
  struct Case {
    std::uint32_t w, h;
    images::Size thumb;
  };
  for (Case c : {Case{4000, 3000, {256, 192}}, Case{200, 100, {200, 100}}}) {
    images::RgbaImage img = image(c.w, c.h, c.w);
    SaveResult r = shot(img, {std::nullopt, true});
    ASSERT_TRUE(r.kept);
    const std::string id = std::to_string(*r.id);
    const fs::path file = images() / (id + ".png");
    auto items = db::list_history(db(), 1);
    ASSERT_TRUE(items.has_value() && items->size() == 1);
    const models::HistoryItem& item = items->front();
    EXPECT_EQ(item.text, "Screenshot " + std::to_string(c.w) + "\u00d7" + std::to_string(c.h));
    EXPECT_EQ(item.source, "screenshot");
    EXPECT_EQ(item.kind, "image");
    EXPECT_EQ(item.width, c.w);
    EXPECT_EQ(item.height, c.h);
    EXPECT_EQ(text_of("SELECT image_path FROM clipboard_history WHERE id = " + id),
              "images/" + id + ".png");
    EXPECT_EQ(text_of("SELECT image_signature FROM clipboard_history WHERE id = " + id),
              images::image_signature(c.w, c.h, img.pixels));
    EXPECT_EQ(scalar("SELECT byte_size FROM clipboard_history WHERE id = " + id),
              std::int64_t(fs::file_size(file)));
    EXPECT_EQ(mode_of(file), 0600u);

    // The thumbnail and the file (the bytes loading puts on the clipboard) pass a strict reader.
    ASSERT_TRUE(item.thumb && item.thumb->starts_with("data:image/png;base64,"));
    auto thumb = strict_png_decode(unbase64(item.thumb->substr(22)));
    ASSERT_TRUE(thumb.has_value()) << thumb.error();
    EXPECT_EQ(images::Size(thumb->width, thumb->height), c.thumb);
    if (c.thumb == images::Size(c.w, c.h)) {
      EXPECT_TRUE(thumb->pixels == img.pixels);
    }

    auto full = strict_png_decode(read_file(file));
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_TRUE(full->pixels == img.pixels);
  }
}

TEST_F(History, ScreenshotDuplicates) {
  const images::RgbaImage a = image(40, 30, 1), b = image(40, 30, 2);
  struct Case {
    std::vector<const images::RgbaImage*> sequence;
    bool avoid;
    std::int64_t rows;
  };
  const Case cases[] = {
      {{&a, &a}, true, 1},
      {{&a, &a}, false, 2},
      {{&a, &b, &a}, true, 3},  // only the newest image row is compared
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(db::clear_history(db()).has_value());
    SaveResult last;
    for (const images::RgbaImage* img : c.sequence)
      last = shot(*img, {std::nullopt, c.avoid});
    EXPECT_EQ(rows(), c.rows);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(images()))
      ++files;
    EXPECT_EQ(files, std::size_t(c.rows));
    if (c.rows == 1) {
      EXPECT_EQ(last, (SaveResult{false, std::nullopt, "duplicate image", 1}));
    }
  }
  // A text saved in between does not hide the newest image row.
  ASSERT_TRUE(db::clear_history(db()).has_value());
  shot(a, {std::nullopt, true});
  save({"text", false});
  EXPECT_EQ(shot(a, {std::nullopt, true}).reason, "duplicate image");
}

TEST_F(History, ScreenshotDefaultMaximumIsTwenty) {
  fill(30);
  sql("UPDATE clipboard_history SET kind = 'image' WHERE id = 1");
  fs::create_directories(images());
  touch(images() / "1.png");
  SaveResult r = shot(image(8, 8, 3), {std::nullopt, false});
  EXPECT_EQ(r.row_count, 20);
  EXPECT_FALSE(fs::exists(images() / "1.png"));
  EXPECT_EQ(shot(image(8, 8, 4), {25, false}).row_count, 21);
}

TEST_F(History, FailedScreenshotSaveLeavesNoRowAndNoFile) {
  struct Case {
    const char* name;
    std::vector<std::string> setup;  // SQL
    bool directory_at_1;             // a directory stands where the file would go
    const char* error;
  };
  const Case cases[] = {
      {"file cannot be placed", {}, true, "filesystem error: Is a directory"},
      {"path update fails",
       {"CREATE TRIGGER no_path BEFORE UPDATE OF image_path ON clipboard_history "
        "BEGIN SELECT RAISE(ABORT, 'no path'); END"},
       false,
       "database error: no path"},
      // A deferred foreign key broken by a trigger: the commit fails after the file is placed.
      {"commit fails",
       {"PRAGMA foreign_keys = ON", "CREATE TABLE parent (id INTEGER PRIMARY KEY)",
        "CREATE TABLE child (parent INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY "
        "DEFERRED)",
        "CREATE TRIGGER dangling AFTER UPDATE OF image_path ON clipboard_history "
        "BEGIN INSERT INTO child VALUES (-1); END"},
       false,
       "database error: FOREIGN KEY constraint failed"},
  };
  for (const Case& c : cases) {
    // A fresh database and images directory for each case.
    TempDir dir;
    auto opened = db::open_db(dir.path());
    ASSERT_TRUE(opened.has_value());
    db_ = *opened;
    const fs::path images = dir.path() / "images";
    for (const std::string& statement : c.setup)
      sql(statement);
    if (c.directory_at_1) fs::create_directories(images / "1.png");

    auto r = db::save_screenshot(db(), image(10, 10, 5), {std::nullopt, false});
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().display(), c.error) << c.name;
    EXPECT_EQ(rows(), 0) << c.name;
    // Only what the case put there: no temporary file and no placed file stay.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(images))
      names.insert(e.path().filename().string());
    EXPECT_EQ(names, c.directory_at_1 ? std::set<std::string>{"1.png"} : std::set<std::string>{})
        << c.name;
    EXPECT_EQ(fs::is_directory(images / "1.png"), c.directory_at_1) << c.name;

    // The id is free again; a text row takes it and owns no image.
    EXPECT_EQ(*save({"text", false}).id, 1) << c.name;
    auto load = db::load_screenshot_to_clipboard(db(), 1);
    ASSERT_FALSE(load.has_value());
    EXPECT_EQ(load.error().display(), "filesystem error: No such file or directory");
    db_.reset();
  }
}

TEST_F(History, ScreenshotFileIsNewAndPrivateWhateverStoodUnderItsId) {
  // A kill can leave a file under an id that a later screenshot takes again.
  TempDir outside;
  const std::string elsewhere = outside.file("elsewhere", "keep me");
  enum class Stale { File0644, SymbolicLink };
  for (Stale stale : {Stale::File0644, Stale::SymbolicLink}) {
    ASSERT_TRUE(db::clear_history(db()).has_value());
    const std::int64_t next = scalar("SELECT COALESCE(MAX(seq), 0) FROM sqlite_sequence") + 1;
    const fs::path target = images() / (std::to_string(next) + ".png");
    if (stale == Stale::File0644) {
      std::ofstream(target) << "stale bytes";
      fs::permissions(target, fs::perms(0644));
      ASSERT_EQ(mode_of(target), 0644u);
    } else {
      fs::create_symlink(elsewhere, target);
    }

    const images::RgbaImage img = image(30, 20, unsigned(next));
    SaveResult r = shot(img, {std::nullopt, false});
    ASSERT_EQ(r.id, next);
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(mode_of(target), 0600u);
    auto stored = strict_png_decode(read_file(target));
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_TRUE(stored->pixels == img.pixels);
    EXPECT_EQ(read_file(elsewhere), "keep me");
    EXPECT_EQ(image_names(), std::set<std::string>{target.filename().string()});
  }
}

TEST_F(History, StartUpSweepRemovesFilesWithoutAnImageRow) {
  fs::create_directories(images());
  fill(1);  // id 1: text
  sql("INSERT INTO clipboard_history (text, created_at, kind) VALUES ('s', 't', 'image')");  // 2
  sql("INSERT INTO clipboard_history (text, created_at, kind) VALUES ('s', 't', 'image')");  // 3
  const std::pair<const char*, bool> files[] = {
      {"1.png", false},             // under a text row's id: its image insert was rolled back
      {"2.png", true},              // an image row's file
      {"3.png", true},              // another
      {"7.png", false},             // no row: a prune stopped between its delete and unlink
      {".incoming-Ab12Cd", false},  // a write stopped before its rename
      {"notes.txt", true},          // not an image file
      {"8.PNG", true},              // nor this, as clear_history sees it
  };
  for (auto [name, kept] : files)
    touch(images() / name);
  fs::create_directories(images() / "9.png");  // a directory is never removed

  ASSERT_TRUE(db::remove_orphan_images(db()).has_value());
  for (auto [name, kept] : files)
    EXPECT_EQ(fs::exists(images() / name), kept) << name;
  EXPECT_TRUE(fs::is_directory(images() / "9.png"));
  EXPECT_EQ(rows(), 3);
  // No transaction is left open: a save goes through afterwards.
  EXPECT_TRUE(shot(image(4, 4, 1), {std::nullopt, false}).kept);
}

TEST_F(History, LoadOnlyForImageRows) {
  fs::create_directories(images());
  fill(1);
  touch(images() / "1.png");  // a stray file under a text row's id
  sql("INSERT INTO clipboard_history (text, created_at, kind) VALUES ('s', 't', 'image')");
  sql("INSERT INTO clipboard_history (text, created_at, kind) VALUES ('s', 't', 'image')");
  std::ofstream(images() / "3.png") << "not an image";
  struct Case {
    std::int64_t id;
    const char* error;
  };
  const Case cases[] = {
      {1, "filesystem error: No such file or directory"},   // text row
      {2, "filesystem error: No such file or directory"},   // image row without its file
      {42, "filesystem error: No such file or directory"},  // no row
      {3, "clipboard error: decode captured PNG failed: unsupported image format"},
  };
  for (const Case& c : cases) {
    auto r = db::load_screenshot_to_clipboard(db(), c.id);
    ASSERT_FALSE(r.has_value()) << c.id;
    EXPECT_EQ(r.error().display(), c.error);
  }
}

// --- the command rows: arguments are decoded strictly before anything else runs

TEST(HistoryCommands, ArgumentErrors) {
  struct Case {
    const char* command;
    const char* args;
    const char* text;  // exact, or a prefix when it ends in ": "
  };
  const Case cases[] = {
      {"save_history", R"({"sensitive": false})",
       "invalid args `text` for command `save_history`: command save_history missing required key "
       "text"},
      {"save_history", R"({"text": "x", "sensitive": null})",
       "invalid args `sensitive` for command `save_history`: command save_history missing "
       "required key sensitive"},
      {"save_history", R"({"text": "x", "sensitive": false, "maxItems": 1.5})",
       "invalid args `maxItems` for command `save_history`: "},
      {"save_history", R"({"text": "x", "sensitive": false, "source": 3})",
       "invalid args `source` for command `save_history`: "},
      {"save_history", R"({"text": "x", "sensitive": false, "ignoredApps": [{"name": "A"}]})",
       "invalid args `ignoredApps` for command `save_history`: "},
      {"list_history", R"({"limit": "5"})", "invalid args `limit` for command `list_history`: "},
      {"delete_history_item", "{}",
       "invalid args `id` for command `delete_history_item`: command delete_history_item missing "
       "required key id"},
      {"save_screenshot_history", R"({"avoidDuplicates": "yes"})",
       "invalid args `avoidDuplicates` for command `save_screenshot_history`: "},
      {"save_screenshot_history", R"({"maxItems": 2.5})",
       "invalid args `maxItems` for command `save_screenshot_history`: "},
      {"load_screenshot_to_clipboard", R"({"id": "3"})",
       "invalid args `id` for command `load_screenshot_to_clipboard`: "},
      {"write_clipboard", "{}",
       "invalid args `text` for command `write_clipboard`: command write_clipboard missing "
       "required key text"},
  };
  for (const Case& c : cases) {
    auto [handled, ok, text] =
        test_support::dispatch_call(c.command, nlohmann::json::parse(c.args));
    ASSERT_TRUE(handled) << c.command;
    ASSERT_EQ(ok, false) << c.command << " " << c.args;
    std::string expected = c.text;
    if (expected.ends_with(": ")) {
      EXPECT_TRUE(text.starts_with(expected) && text.size() > expected.size()) << text;
    } else {
      EXPECT_EQ(text, expected);
    }
  }
}

TEST(HistoryCommands, ScreenshotArguments) {
  struct Case {
    const char* args;
    std::optional<std::int64_t> max_items;
    bool avoid_duplicates;
  };
  // Callers may leave avoidDuplicates out: missing or null counts as true.
  const Case cases[] = {
      {"{}", std::nullopt, true},
      {R"({"avoidDuplicates": null})", std::nullopt, true},
      {R"({"avoidDuplicates": true, "maxItems": null})", std::nullopt, true},
      {R"({"avoidDuplicates": false})", std::nullopt, false},
      {R"({"maxItems": 30, "avoidDuplicates": false})", 30, false},
  };
  for (const Case& c : cases) {
    auto decoded =
        dispatch::screenshot_args(nlohmann::json::parse(c.args), "save_screenshot_history");
    ASSERT_TRUE(decoded.has_value()) << c.args << ": " << decoded.error();
    EXPECT_EQ(decoded->max_items, c.max_items) << c.args;
    EXPECT_EQ(decoded->avoid_duplicates, c.avoid_duplicates) << c.args;
  }
}

}  // namespace
