/*
 * Checks that the user's files end up readable by their owner alone, along two paths: make_private
 * repairing a tree that already exists, and AppState and the save calls creating a new one. Both
 * tests hold the umask at zero, so an owner-only mode must come from the code under test and not
 * from the environment. Each works in its own temporary folder and reads the resulting modes back
 * from disk.
 */
#include "vocira/desktop/private_files.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "vocira/core/history.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib {
namespace {

namespace fs = std::filesystem;
using vocira_test::TempDir;

// Uses lstat, so a symlink reports its own mode and not its target's. The mask drops the file
// type: a regular file with st_mode 0100644 compares as 0644.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sets the process umask for one scope.
class Umask {
 public:
  // umask returns the previous mask, which the destructor restores. The mask belongs to the whole
  // process, so files made by other threads during this scope are affected too.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

// The temporary stream closes at the end of its statement, so the file exists before its mode is
// set. Setting the mode explicitly gives the exact bits whatever the umask is.
void make_file(const fs::path& path, unsigned mode) {
  std::ofstream(path) << "{}";
  fs::permissions(path, fs::perms(mode));
}

TEST(PrivateFiles, WhatAnOlderVersionLeftOpenBecomesTheUsersAlone) {
  TempDir dir;
  const Folders folders{dir.path() / "config", dir.path() / "data"};
  const fs::path meetings = folders.data_dir / "meetings";
  const fs::path models = folders.data_dir / "models";
  Umask open_umask(0);
  for (const auto& folder : {folders.config_dir, folders.data_dir, meetings, models}) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
  }
  const fs::path outside = dir.path() / "not-ours.txt";
  make_file(outside, 0644);
  struct Case {
    fs::path path;
    unsigned before;
    unsigned after;
  };
  // The last two rows differ only in the .part suffix: the partial download is tightened, while
  // the finished model keeps 0644.
  const Case cases[] = {
      {folders.config_dir / "settings.json", 0644, 0600},
      {folders.data_dir / "history.json", 0666, 0600},
      {folders.data_dir / "activity.json", 0644, 0600},
      {folders.data_dir / "history.json.damaged-20250101T000000Z", 0644, 0600},
      {meetings / "1700000000000.json", 0644, 0600},
      {meetings / "1700000000000.wav", 0644, 0600},
      {models / "ggml-base.bin.part", 0644, 0600},
      {models / "ggml-base.bin", 0644, 0644},  // a model holds nothing of the user's
  };
  for (const auto& c : cases) make_file(c.path, c.before);
  // The link's name ends in .json like the files that are tightened. A chmod that followed it
  // would turn the outside file from 0644 into 0600.
  fs::create_symlink(outside, folders.data_dir / "link.json");

  make_private(folders);

  for (const auto& folder : {folders.config_dir, folders.data_dir, meetings}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  for (const auto& c : cases) {
    EXPECT_EQ(mode_of(c.path), c.after) << c.path;
  }
  EXPECT_EQ(mode_of(outside), 0644u) << "a link is never followed";
  make_private(Folders{dir.path() / "missing-config", dir.path() / "missing-data"});  // nothing there: nothing done
  EXPECT_FALSE(fs::exists(dir.path() / "missing-data"));
}

TEST(PrivateFiles, FilesWrittenUnderAnOpenUmaskAreOwnerOnly) {
  TempDir dir;
  // Must be in place before create, which makes folders. Under a umask of 077 new files would be
  // 0600 anyway, and the checks would prove nothing.
  Umask open_umask(0);
  const Folders folders{dir.path() / "config", dir.path() / "data"};
  auto state = AppState::create(folders, {});
  ASSERT_TRUE(state);
  vocira_core::history::History history;
  history.items.push_back({});
  ASSERT_TRUE(history.save((*state)->history_path));
  ASSERT_TRUE((*state)->settings().save((*state)->settings_path));
  vocira_core::meeting::Meeting meeting = vocira_core::meeting::new_meeting(1700000000000);
  ASSERT_TRUE((*state)->meetings.save(meeting));

  for (const auto& folder : {folders.config_dir, folders.data_dir, (*state)->meetings_dir}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  // The test never saves activity_path itself, yet mode_of fails on a missing file, so the calls
  // above must have created it as well.
  for (const auto& file : {(*state)->history_path, (*state)->activity_path, (*state)->settings_path,
                           (*state)->meetings_dir / "1700000000000.json"}) {
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }
}

}  // namespace
}  // namespace vocira_desktop_lib
