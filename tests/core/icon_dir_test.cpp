#include "framework/icon_dir.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "app.test";

// A copy of the program in a child process: makes its folder, tells its path, then waits until
// the write end of `hold` closes (a running copy) or ends at once as a kill would leave it.
struct Copy {
  pid_t pid = -1;
  std::string folder;
  int hold = -1;

  Copy(const std::string& base, bool keep_running) {
    int told[2], held[2];
    if (::pipe(told) != 0 || ::pipe(held) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(told[0]);
      ::close(held[1]);
      auto made = framework::icon_dir::make(base, kId);
      std::string path = made ? made->path : "";
      (void)!::write(told[1], path.data(), path.size());
      ::close(told[1]);
      char byte;
      if (keep_running) (void)!::read(held[0], &byte, 1);
      ::_exit(0);
    }
    ::close(told[1]);
    ::close(held[0]);
    hold = held[1];
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(told[0], buffer, sizeof buffer)) > 0)
      folder.append(buffer, std::size_t(n));
    ::close(told[0]);
    if (!keep_running) end();
  }
  void end() {
    if (hold >= 0) ::close(hold);
    hold = -1;
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Copy() { end(); }
};

void touch(const fs::path& file) {
  std::ofstream(file) << "x";
}

TEST(IconFolders, StartUpRemovesTheFoldersOfEndedCopiesOnly) {
  test_support::TempDir dir;
  const std::string base = dir.path().string();
  Copy running(base, true);
  Copy ended(base, false);
  ASSERT_FALSE(running.folder.empty());
  ASSERT_FALSE(ended.folder.empty());
  touch(fs::path(ended.folder) / "tray.svg");

  // Made before folders had a lock file.
  const fs::path lockless = dir.path() / "app.test-icon-Old123";
  fs::create_directory(lockless);
  touch(lockless / "tray.svg");
  // A link with the right name to a folder that looks stale: neither followed nor removed.
  const fs::path target = dir.path() / "elsewhere";
  fs::create_directory(target);
  touch(target / framework::icon_dir::kLockName);
  touch(target / "keep.txt");
  fs::create_directory_symlink(target, dir.path() / "app.test-icon-Link12");
  // Other names.
  for (const char* name : {"other-icon-Abc123", "app.test-icon-Abc12", "app.test-icon-Abc1234"}) {
    fs::create_directory(dir.path() / name);
    touch(dir.path() / name / framework::icon_dir::kLockName);
  }
  // Another user's folder (only root can make one).
  const fs::path foreign = dir.path() / "app.test-icon-Other1";
  if (::getuid() == 0) {
    fs::create_directory(foreign);
    touch(foreign / framework::icon_dir::kLockName);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }

  EXPECT_EQ(framework::icon_dir::remove_stale(base, kId, false), 1);
  EXPECT_FALSE(fs::exists(ended.folder));
  EXPECT_TRUE(fs::exists(fs::path(running.folder) / framework::icon_dir::kLockName));
  EXPECT_TRUE(fs::exists(lockless / "tray.svg"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "app.test-icon-Link12"));
  EXPECT_TRUE(fs::exists(target / "keep.txt"));
  for (const char* name : {"other-icon-Abc123", "app.test-icon-Abc12", "app.test-icon-Abc1234"})
    EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
  if (::getuid() == 0) {
    EXPECT_TRUE(fs::exists(foreign));
  }

  // Holding the one-copy lock, the lockless folder is known to be old.
  EXPECT_EQ(framework::icon_dir::remove_stale(base, kId, true), 1);
  EXPECT_FALSE(fs::exists(lockless));
  EXPECT_TRUE(fs::exists(running.folder));

  // Once that copy ends, its folder goes too.
  running.end();
  EXPECT_EQ(framework::icon_dir::remove_stale(base, kId, true), 1);
  EXPECT_FALSE(fs::exists(running.folder));
}

TEST(IconFolders, AFolderIsPrivateAndRemovedWhole) {
  test_support::TempDir dir;
  auto made = framework::icon_dir::make(dir.path().string(), kId);
  ASSERT_TRUE(made) << made.error();
  struct stat st {};
  ASSERT_EQ(::stat(made->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Its own copy sees it as live.
  EXPECT_EQ(framework::icon_dir::remove_stale(dir.path().string(), kId, true), 0);
  touch(fs::path(made->path) / "tray.svg");
  framework::icon_dir::remove(*made);
  EXPECT_FALSE(fs::exists(made->path));
}

}  // namespace
