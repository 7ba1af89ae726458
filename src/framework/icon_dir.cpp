/*
 * Gives a tray icon's file a uniquely named directory and uses a flock on a file inside it to show
 * that its owner still runs. make() returns the open descriptor that carries the lock, which the
 * kernel drops when the process ends, however it ends. remove_stale() tries the same lock on each
 * matching directory and deletes those where it succeeds, while remove() deletes the caller's own.
 */
#include "framework/icon_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace framework::icon_dir {

namespace {

// "<id>-icon-" followed by the six characters mkdtemp chose.
bool is_folder_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Unlinks the entries of the open folder that are not directories; links are removed, never
// followed.
void empty_folder(int folder) {
  // closedir() also closes the descriptor it was given, so the listing works on a duplicate and
  // the caller's stays open.
  int listing = ::dup(folder);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return;
  }
  // Names are collected first because deleting entries during readdir() can disturb the listing.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names)
    ::unlinkat(folder, name.c_str(), 0);
}

}  // namespace

std::expected<Made, std::string> make(const std::string& base, const std::string& id) {
  std::string path = base + "/" + id + "-icon-XXXXXX";
  // mkdtemp() replaces the X characters in place, so path holds the real name from here on.
  if (!::mkdtemp(path.data()))  // 0700
    return std::unexpected("could not make a directory for the tray icon in " + base);
  int lock = ::open((path + "/" + kLockName).c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    // Saved before the cleanup calls, which may overwrite errno.
    std::string cause = std::strerror(errno);
    if (lock >= 0) ::close(lock);
    ::unlink((path + "/" + kLockName).c_str());
    ::rmdir(path.c_str());
    return std::unexpected("could not lock the tray icon's directory: " + cause);
  }
  return Made{std::move(path), lock};
}

int remove_stale(const std::string& base, const std::string& id, bool lockless_too) {
  int parent = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return 0;
  const std::string prefix = id + "-icon-";
  std::vector<std::string> candidates;
  if (int listing = ::dup(parent); listing >= 0) {
    if (DIR* dir = ::fdopendir(listing)) {
      while (dirent* entry = ::readdir(dir))
        if (is_folder_name(entry->d_name, prefix)) candidates.emplace_back(entry->d_name);
      ::closedir(dir);
    } else {
      ::close(listing);
    }
  }
  int removed = 0;
  for (const std::string& name : candidates) {
    int folder = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    struct stat st {};
    // Checked on the open descriptor, so the answer concerns the very folder that is emptied
    // below.
    bool stale = ::fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
    int lock = -1;
    if (stale) {
      lock = ::openat(folder, kLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      // flock belongs to the open file, not the process, so even a folder this process made itself
      // counts as held.
      if (lock >= 0)
        stale = ::flock(lock, LOCK_EX | LOCK_NB) == 0;  // held: its copy still runs
      else
        stale = errno == ENOENT && lockless_too;
    }
    if (stale) {
      empty_folder(folder);
      // Fails, and is not counted, when a subdirectory is left inside.
      if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) ++removed;
    }
    if (lock >= 0) ::close(lock);
    ::close(folder);
  }
  ::close(parent);
  return removed;
}

void remove(const Made& made) {
  if (int folder = ::open(made.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      folder >= 0) {
    empty_folder(folder);
    ::close(folder);
  }
  ::rmdir(made.path.c_str());
  // The number stays in made after the close, so call this once per folder.
  if (made.lock_fd >= 0) ::close(made.lock_fd);
}

}  // namespace framework::icon_dir
