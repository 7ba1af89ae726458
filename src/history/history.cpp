#include "history/history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include <sqlite3.h>

#include "base/memory.hpp"
#include "base/try.hpp"
#include "history/apps.hpp"
#include "platform/pasteboard.hpp"
#include "history/sensitive.hpp"

namespace db {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMinItems = 20;
constexpr std::int64_t kMaxItems = 500;
constexpr std::int64_t kTextDefaultItems = 50;
constexpr std::int64_t kScreenshotDefaultItems = 20;
constexpr std::int64_t kDefaultListLimit = 50;

ParvelinError io_error(int err) {
  return ParvelinError(std::error_code(err, std::generic_category()));
}

ParvelinError column_type_error(int index, const char* name) {
  return ParvelinError::database(
      SQLITE_MISMATCH, "invalid column type at index " + std::to_string(index) + ": " + name);
}

fs::path image_file(const fs::path& images_dir, std::int64_t id) {
  return images_dir / (std::to_string(id) + ".png");
}

// Removes a regular file (never a directory); errors are ignored.
void remove_file(const fs::path& path) {
  ::unlink(path.c_str());
}

models::SaveResult refused(sqlite3* connection, std::string reason) {
  return models::SaveResult{false, std::nullopt, std::move(reason), count(connection)};
}

// Image files are written under a name with this prefix and renamed to the id's name inside the
// row's transaction, so a file under an id's name is always complete and freshly made 0600.
constexpr std::string_view kTempPrefix = ".incoming-";

// Writes the whole buffer to a new 0600 file with a unique temporary name in `dir`; gives its
// path. Nothing stays behind on failure.
DbResult<fs::path> write_temp_file(const fs::path& dir, std::string_view bytes) {
  std::string path = (dir / (std::string(kTempPrefix) + "XXXXXX")).string();
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(errno));
  int err = 0;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && !err) err = errno;
  if (err) {
    remove_file(path);
    return std::unexpected(io_error(err));
  }
  return fs::path(path);
}

DbResult<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(errno));
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(io_error(err));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Runs `work` on its own thread when one can be started, else when the result is asked for.
template <class F>
auto start(F&& work) {
  try {
    return std::async(std::launch::async, std::forward<F>(work));
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::forward<F>(work));
  }
}

// Ends an open transaction; used on failure paths, where the original error is reported.
void roll_back(sqlite3* connection) {
  if (!sqlite3_get_autocommit(connection)) {
    sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

// Whether the newest image row carries this signature.
DbResult<bool> newest_image_has_signature(sqlite3* connection, const std::string& signature) {
  auto newest = TRY(Statement::prepare(connection,
                                       "SELECT image_signature FROM clipboard_history "
                                       "WHERE kind='image' ORDER BY id DESC LIMIT 1"));
  auto row = TRY(newest.step());
  return row && newest.column_type(0) == SQLITE_TEXT && newest.column_text(0) == signature;
}

}  // namespace

std::int64_t count(sqlite3* connection) {
  auto select = Statement::prepare(connection, "SELECT COUNT(*) FROM clipboard_history");
  if (!select) return 0;
  auto row = select->step();
  if (!row || !*row) return 0;
  return select->column_int64(0);
}

DbResult<void> prune_history(sqlite3* connection, const fs::path& images_dir, std::int64_t max) {
  auto cut_query = TRY(Statement::prepare(
      connection, "SELECT id FROM clipboard_history ORDER BY id DESC LIMIT 1 OFFSET ?1"));
  TRY(cut_query.bind(1, max - 1));
  auto found = TRY(cut_query.step());
  if (!found) return {};
  const std::int64_t cut = cut_query.column_int64(0);

  auto images = TRY(Statement::prepare(
      connection, "SELECT id FROM clipboard_history WHERE id < ?1 AND kind = 'image'"));
  TRY(images.bind(1, cut));
  std::vector<std::int64_t> image_ids;
  for (;;) {
    auto row = TRY(images.step());
    if (!row) break;
    image_ids.push_back(images.column_int64(0));
  }

  auto remove = TRY(Statement::prepare(connection, "DELETE FROM clipboard_history WHERE id < ?1"));
  TRY(remove.bind(1, cut));
  TRY(remove.run());

  for (std::int64_t id : image_ids)
    remove_file(image_file(images_dir, id));
  return {};
}

DbResult<void> remove_orphan_images(Db& db) {
  auto images = TRY(images_dir(db));
  auto connection = db.conn();
  // A write transaction: another process saving a screenshot holds one from its insert to its
  // commit, so its temporary or just placed file is never taken for a leftover.
  TRY(exec(connection, "BEGIN IMMEDIATE"));
  auto swept = [&]() -> DbResult<void> {
    auto select = TRY(
        Statement::prepare(connection, "SELECT id FROM clipboard_history WHERE kind = 'image'"));
    std::unordered_set<std::string> owned;
    for (;;) {
      auto row = TRY(select.step());
      if (!row) break;
      owned.insert(image_file(images, select.column_int64(0)).filename().string());
    }
    std::error_code ec;
    for (fs::directory_iterator it(images, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      if (name.starts_with(kTempPrefix) || (path.extension() == ".png" && !owned.contains(name)))
        remove_file(path);
    }
    if (ec) return std::unexpected(ParvelinError(ec));
    return exec(connection, "COMMIT");
  }();
  if (!swept) roll_back(connection);
  return swept;
}

std::int64_t clamp_max_items(std::optional<std::int64_t> requested, std::int64_t fallback) {
  if (!requested) return fallback;
  return std::clamp(*requested, kMinItems, kMaxItems);
}

// --- texts

DbResult<models::SaveResult> save_history(Db& db, const SaveHistoryArgs& args) {
  return save_history(db, args, [] { return apps::active_app(); });
}

DbResult<models::SaveResult> save_history(Db& db, const SaveHistoryArgs& args,
                                          const ActiveAppSource& active_app) {
  // The refusal checks query the X server and scan the text: the lock waits until they are done.
  auto refusal = [&]() -> std::optional<std::string> {
    if (args.text.size() > kMaxHistoryTextBytes)
      return "oversized (" + std::to_string(args.text.size()) + " bytes)";
    auto front = active_app();
    if (args.ignored_apps && front) {
      auto rules = apps::history_ignore_rules(*args.ignored_apps);
      if (!rules.empty() && apps::app_matches_ignored(*front, rules))
        return "ignored app (" + front->name + ")";
    }
    if (args.sensitive || sensitive::detect_sensitive_text(args.text))
      return "sensitive (not persisted)";
    return std::nullopt;
  }();

  const std::string source = args.source.value_or("user");
  const fs::path images = db.data_directory() / "images";
  const std::int64_t max = clamp_max_items(args.max_items, kTextDefaultItems);

  auto connection = db.conn();
  if (refusal) return refused(connection, std::move(*refusal));

  auto insert =
      TRY(Statement::prepare(connection,
                             "INSERT INTO clipboard_history (text, created_at, sensitive, "
                             "source) VALUES (?1, ?2, ?3, ?4)"));
  TRY(insert.bind(1, std::string_view(args.text)));
  TRY(insert.bind(2, std::string_view(now_text())));
  TRY(insert.bind(3, 0));
  TRY(insert.bind(4, std::string_view(source)));
  TRY(insert.run());
  const std::int64_t id = sqlite3_last_insert_rowid(connection);

  TRY(prune_history(connection, images, max));
  return models::SaveResult{true, id, std::nullopt, count(connection)};
}

DbResult<std::vector<models::HistoryItem>> list_history(Db& db, std::optional<std::int64_t> limit) {
  const std::int64_t rows = limit ? std::clamp<std::int64_t>(*limit, 1, 500) : kDefaultListLimit;
  auto connection = db.conn();
  auto select =
      TRY(Statement::prepare(connection,
                             "SELECT id, text, created_at, sensitive, source, kind, thumb, "
                             "width, height FROM clipboard_history ORDER BY id DESC LIMIT ?1"));
  TRY(select.bind(1, rows));

  static constexpr const char* kNames[] = {"id",   "text",  "created_at", "sensitive", "source",
                                           "kind", "thumb", "width",      "height"};
  // The storage class each column must have; nullable ones may also be NULL.
  static constexpr int kTypes[] = {SQLITE_INTEGER, SQLITE_TEXT,    SQLITE_TEXT,
                                   SQLITE_INTEGER, SQLITE_TEXT,    SQLITE_TEXT,
                                   SQLITE_TEXT,    SQLITE_INTEGER, SQLITE_INTEGER};
  static constexpr bool kNullable[] = {false, false, false, false, false, true, true, true, true};

  std::vector<models::HistoryItem> items;
  for (;;) {
    auto row = TRY(select.step());
    if (!row) break;
    for (int c = 0; c < 9; ++c) {
      int type = select.column_type(c);
      if (type != kTypes[c] && !(kNullable[c] && type == SQLITE_NULL)) {
        return std::unexpected(column_type_error(c, kNames[c]));
      }
    }
    items.push_back(models::HistoryItem{
        select.column_int64(0),
        select.column_text(1),
        select.column_text(2),
        select.column_int64(3) != 0,
        select.column_text(4),
        select.column_optional_text(5).value_or("text"),
        select.column_optional_text(6),
        select.column_optional_int64(7),
        select.column_optional_int64(8),
    });
  }
  return items;
}

DbResult<void> delete_history_item(Db& db, std::int64_t id) {
  auto connection = db.conn();
  auto images = TRY(images_dir(db));

  auto select =
      TRY(Statement::prepare(connection, "SELECT kind FROM clipboard_history WHERE id = ?1"));
  TRY(select.bind(1, id));
  auto found = TRY(select.step());
  std::optional<std::string> kind;
  if (found) {
    int type = select.column_type(0);
    if (type != SQLITE_TEXT && type != SQLITE_NULL)
      return std::unexpected(column_type_error(0, "kind"));
    kind = select.column_optional_text(0);
  }
  select.reset();  // its read would keep the log from being truncated

  auto remove = TRY(Statement::prepare(connection, "DELETE FROM clipboard_history WHERE id = ?1"));
  TRY(remove.bind(1, id));
  TRY(remove.run());

  if (kind == "image") remove_file(image_file(images, id));
  return checkpoint(connection);
}

DbResult<void> clear_history(Db& db) {
  auto connection = db.conn();
  auto images = TRY(images_dir(db));
  TRY(exec(connection, "DELETE FROM clipboard_history"));

  std::error_code ec;
  fs::directory_iterator it(images, ec);
  if (ec) return checkpoint(connection);
  for (const fs::directory_entry& entry : it) {
    if (entry.path().extension() == ".png") remove_file(entry.path());
  }
  return checkpoint(connection);
}

// --- screenshots

DbResult<models::SaveResult> save_screenshot_history(Db& db, const SaveScreenshotArgs& args,
                                                     const images::OwnClipboardCheck& ours) {
  memory::ReleaseAtEnd release;
  auto image = images::read_clipboard_image_rgba(ours);
  if (!image) return std::unexpected(ParvelinError::clipboard("No image on the clipboard."));
  return save_screenshot(db, *image, args);
}

DbResult<models::SaveResult> save_screenshot(Db& db, const images::RgbaImage& image,
                                             const SaveScreenshotArgs& args) {
  auto images = TRY(images_dir(db));
  const std::int64_t max = clamp_max_items(args.max_items, kScreenshotDefaultItems);

  // Both encodings start at once, beside the signature; a duplicate cancels the full one. The
  // database lock is taken only around the queries, never across an encoding.
  std::atomic<bool> cancel{false};
  auto thumbnail = start([&image] {
    return images::downscale_rgba_to_png(image.width, image.height, image.pixels, 256);
  });
  auto full = start([&image, &cancel] {
    return images::png_encode_rgba(image.width, image.height, image.pixels, images::kFastPng,
                                   &cancel);
  });
  const std::string signature = images::image_signature(image.width, image.height, image.pixels);

  if (args.avoid_duplicates) {
    auto connection = db.conn();
    auto duplicate = newest_image_has_signature(connection, signature);
    if (!duplicate || *duplicate) {
      cancel.store(true);
      thumbnail.wait();
      full.wait();
      if (!duplicate) return std::unexpected(duplicate.error());
      return refused(connection, "duplicate image");
    }
  }

  auto thumb_png = thumbnail.get();
  auto full_png = full.get();
  if (!thumb_png) return std::unexpected(ParvelinError::clipboard(thumb_png.error()));
  if (!full_png) return std::unexpected(ParvelinError::clipboard(full_png.error()));

  auto connection = db.conn();
  // The same image may have been stored while the lock was let go.
  if (args.avoid_duplicates) {
    auto duplicate = TRY(newest_image_has_signature(connection, signature));
    if (duplicate) return refused(connection, "duplicate image");
  }

  const std::string label =
      "Screenshot " + std::to_string(image.width) + "\u00d7" + std::to_string(image.height);
  const std::string created = now_text();

  // The row and its path, then the file written under a temporary name and renamed to the id's
  // name, then the commit: a kill leaves no committed row without its file, and the files it can
  // leave (a temporary one, or one whose row was never committed) go at the next start.
  TRY(exec(connection, "BEGIN DEFERRED"));
  std::int64_t id = 0;
  std::optional<fs::path> temp;
  bool placed = false;
  auto stored = [&]() -> DbResult<void> {
    auto insert = TRY(Statement::prepare(
        connection,
        "INSERT INTO clipboard_history (text, created_at, sensitive, source, kind, thumb, "
        "image_signature, width, height, byte_size) "
        "VALUES (?1, ?2, 0, 'screenshot', 'image', ?3, ?4, ?5, ?6, ?7)"));
    const std::string thumb = images::png_data_url(*thumb_png);
    for (auto b :
         {insert.bind(1, std::string_view(label)), insert.bind(2, std::string_view(created)),
          insert.bind(3, std::string_view(thumb)), insert.bind(4, std::string_view(signature)),
          insert.bind(5, image.width), insert.bind(6, image.height),
          insert.bind(7, full_png->size())}) {
      TRY(b);
    }
    TRY(insert.run());
    id = sqlite3_last_insert_rowid(connection);

    auto update = TRY(
        Statement::prepare(connection, "UPDATE clipboard_history SET image_path=?1 WHERE id=?2"));
    TRY(update.bind(1, std::string_view("images/" + std::to_string(id) + ".png")));
    TRY(update.bind(2, id));
    TRY(update.run());

    auto written = TRY(write_temp_file(images, *full_png));
    temp = std::move(written);
    // Replaces whatever a kill left under this id (not a directory: rename refuses that).
    if (::rename(temp->c_str(), image_file(images, id).c_str()) != 0)
      return std::unexpected(io_error(errno));
    placed = true;
    return exec(connection, "COMMIT");
  }();
  if (!stored) {
    // The id is free again once the insert is rolled back; the next row, perhaps a text, takes it.
    roll_back(connection);
    if (placed) {
      remove_file(image_file(images, id));
    } else if (temp) {
      remove_file(*temp);
    }
    return std::unexpected(stored.error());
  }

  TRY(prune_history(connection, images, max));
  return models::SaveResult{true, id, std::nullopt, count(connection)};
}

DbResult<void> load_screenshot_to_clipboard(Db& db, std::int64_t id) {
  auto images = TRY(images_dir(db));
  {
    // Only an image row's file is loaded: a file left under the id of another row is not.
    auto connection = db.conn();
    auto select =
        TRY(Statement::prepare(connection, "SELECT kind FROM clipboard_history WHERE id = ?1"));
    TRY(select.bind(1, id));
    auto found = TRY(select.step());
    if (!found || select.column_type(0) != SQLITE_TEXT || select.column_text(0) != "image") {
      return std::unexpected(io_error(ENOENT));
    }
  }
  auto bytes = TRY(read_file(image_file(images, id)));
  auto decoded = images::decode_image(bytes);
  if (!decoded) {
    return std::unexpected(
        ParvelinError::clipboard("decode captured PNG failed: " + decoded.error()));
  }
  std::string png;
  if (decoded->format == images::ImageFormat::Png) {
    png = std::move(bytes);
  } else {
    const images::RgbaImage& image = decoded->image;
    auto encoded = images::png_encode_rgba(image.width, image.height, image.pixels);
    if (!encoded) return std::unexpected(ParvelinError::clipboard(encoded.error()));
    png = std::move(*encoded);
  }
  std::vector<platform::pasteboard::TargetData> targets;
  targets.push_back({"image/png", std::move(png)});
  if (auto written = platform::pasteboard::write_targets(std::move(targets)); !written) {
    return std::unexpected(ParvelinError::clipboard(written.error().message));
  }
  return {};
}

}  // namespace db
