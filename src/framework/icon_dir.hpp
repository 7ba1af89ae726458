// The private folder a tray icon's file lives in, and the tidying of folders that copies of the
// program left behind when a signal ended them. Each folder holds a lock file that its copy keeps
// locked while it runs: a folder whose lock can be taken belongs to a copy that has ended.
// Threads: any.
#pragma once

#include <expected>
#include <string>

namespace framework::icon_dir {

inline constexpr const char* kLockName = "owner.lock";

struct Made {
  std::string path;
  int lock_fd = -1;  // keeps the folder's lock; closed when the folder is removed or at exit
};

// A fresh folder "<base>/<id>-icon-XXXXXX" (0700) with its lock file, locked.
std::expected<Made, std::string> make(const std::string& base, const std::string& id);

// Removes the folders "<base>/<id>-icon-XXXXXX" that are real directories (never a link) owned by
// this user whose lock is free, with the files in them. A folder without a lock file (made before
// folders had one) goes only when `lockless_too`. Gives the number removed.
int remove_stale(const std::string& base, const std::string& id, bool lockless_too);

// Removes a folder made by make() with its files and lets its lock go.
void remove(const Made& made);

}  // namespace framework::icon_dir
