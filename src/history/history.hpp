// The clipboard history: saving texts (with the refusal rules) and screenshots (thumbnail,
// signature and full PNG in the images directory), pruning, listing, deleting and clearing, and
// putting a stored screenshot back on the clipboard.
// Threads: any thread; the database lock is held around database work only (not while the
// frontmost application is asked, a text scanned or an image encoded). Screenshot saving and
// loading also block on the clipboard service and on the PNG encoders.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/images.hpp"
#include "history/db.hpp"
#include "base/models.hpp"

struct sqlite3;

namespace db {

// Texts longer than this many UTF-8 bytes are not stored.
inline constexpr std::size_t kMaxHistoryTextBytes = 102'400;

// Rows in clipboard_history; 0 when the count fails.
std::int64_t count(sqlite3* connection);

// Keeps the `max` newest rows, then removes the image files of the deleted image rows
// (failures to remove are ignored). Files are never touched when the delete fails.
DbResult<void> prune_history(sqlite3* connection, const std::filesystem::path& images_dir,
                             std::int64_t max);

// Removes the files of the images directory that no image row owns: "<n>.png" files where n is not
// the id of an image row (a kill can leave one after the file is placed and before its row
// commits, or after a prune's delete and before its file removals) and leftover temporary files.
// Other files and directories stay. Meant for start-up, before any save.
DbResult<void> remove_orphan_images(Db& db);

// An optional maximum count: `fallback` when absent, else clamped to 20..500.
std::int64_t clamp_max_items(std::optional<std::int64_t> requested, std::int64_t fallback);

struct SaveHistoryArgs {
  std::string text;
  bool sensitive = false;
  std::optional<std::vector<models::IgnoredAppEntry>> ignored_apps{};
  std::optional<std::int64_t> max_items{};
  std::optional<std::string> source{};
};

// Where the frontmost application comes from (apps::active_app in the program).
using ActiveAppSource = std::function<std::optional<models::InstalledApp>()>;

// Stores a text unless it is oversized, comes from an ignored application or is sensitive
// (refusals answer kept=false with the reason), then prunes to the maximum count (default 50).
DbResult<models::SaveResult> save_history(Db& db, const SaveHistoryArgs& args,
                                          const ActiveAppSource& active_app);
DbResult<models::SaveResult> save_history(Db& db, const SaveHistoryArgs& args);

// Newest first; the limit defaults to 50 and is clamped to 1..500.
DbResult<std::vector<models::HistoryItem>> list_history(Db& db, std::optional<std::int64_t> limit);

// Deletes one row (a missing id is no error) and, for an image row, its file, then truncates
// the log so no copy of the row stays on disk.
DbResult<void> delete_history_item(Db& db, std::int64_t id);

// Deletes every row and every *.png file of the images directory, then truncates the log.
DbResult<void> clear_history(Db& db);

struct SaveScreenshotArgs {
  std::optional<std::int64_t> max_items{};
  bool avoid_duplicates = true;
};

// Stores the clipboard image as an image row with its PNG file (default maximum count 20).
// No image: "clipboard error: No image on the clipboard."
DbResult<models::SaveResult> save_screenshot_history(Db& db, const SaveScreenshotArgs& args,
                                                     const images::OwnClipboardCheck& ours);
// The same for a given image.
DbResult<models::SaveResult> save_screenshot(Db& db, const images::RgbaImage& image,
                                             const SaveScreenshotArgs& args);

// Puts the PNG of an image row back on the clipboard. Any other id, or a missing file, fails
// with a filesystem error.
DbResult<void> load_screenshot_to_clipboard(Db& db, std::int64_t id);

}  // namespace db
