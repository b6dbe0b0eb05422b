/*
 * Checks the file helpers against a real temporary folder: atomic replacement through a staging
 * file, modes, error texts and the read size cap. The failure tests provoke genuine system errors
 * with a folder in the way, missing permissions or a lowered file size limit, then check that the
 * old content and no staging file remain. Some of them change process-wide state, namely the
 * umask, the file size limit and a signal handler, and must put it back before other tests run.
 */
#include "vocira/core/atomic_file.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace vocira_core {
namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
 protected:
  // Keeps the permission bits along with setuid, setgid and sticky, and drops the file type, so
  // results compare directly with values such as 0600.
  static unsigned mode_of(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
  }
  vocira_test::TempDir temp_{"vocira-core"};
  // Initialised from temp_, which must therefore be declared first.
  fs::path dir_ = temp_.path();
};

using AtomicFile = TempDir;

TEST_F(AtomicFile, StagingPathReplacesTheExtension) {
  EXPECT_EQ(staging_path("/d/settings.json"), fs::path("/d/settings.json.tmp"));
  EXPECT_EQ(staging_path("/d/1700000000000.json"), fs::path("/d/1700000000000.json.tmp"));
  // A name without an extension still gets .json.tmp, not just .tmp.
  EXPECT_EQ(staging_path("/d/plain"), fs::path("/d/plain.json.tmp"));
}

TEST_F(AtomicFile, WritesIntoNewFoldersWithTheAskedModeAndNoLeftovers) {
  const fs::path target = dir_ / "a" / "b" / "settings.json";
  ASSERT_TRUE(write_file_atomically(target, "first", 0600));
  ASSERT_TRUE(write_file_atomically(target, "second\xC3\xA9", 0600));
  EXPECT_EQ(*read_file(target), "second\xC3\xA9");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(staging_path(target)));
  // Counting the folder's entries catches a leftover under any name, not only the expected staging
  // name.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(AtomicFile, StaleStagingFileGetsTheModeToo) {
  const fs::path target = dir_ / "m.json";
  // Longer than the new content, so a staging file reused without truncation would leave a tail of
  // junk behind "new".
  std::ofstream(staging_path(target)) << "old junk that is longer";
  // Wider than the 0600 asked for below; a mode applied only when a file is created would leave
  // 0644 in place.
  fs::permissions(staging_path(target), fs::perms(0644));
  ASSERT_TRUE(write_file_atomically(target, "new", 0600));
  EXPECT_EQ(*read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST_F(AtomicFile, ReportsOsErrorsAndKeepsTheOldContent) {
  // A parent that is a file.
  std::ofstream(dir_ / "file") << "x";
  auto not_dir = write_file_atomically(dir_ / "file" / "settings.json", "x");
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error(), "Not a directory (os error 20)");

  // The rename fails when the target is a folder; the staging file goes.
  const fs::path target = dir_ / "taken.json";
  fs::create_directory(target);
  fs::create_directory(target / "inside");
  auto failed = write_file_atomically(target, "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
  // symlink_status looks at the name itself. Plain exists follows links and would miss a dangling
  // one left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging_path(target))));

  // Root bypasses permission bits, so the write would succeed and this part would fail when run as
  // root.
  if (::geteuid() != 0) {
    const fs::path locked = dir_ / "locked";
    ASSERT_TRUE(write_file_atomically(locked / "x.json", "kept"));
    // Without write permission on the folder no staging file can be created in it, though x.json
    // itself can still be read.
    fs::permissions(locked, fs::perms(0500));
    auto denied = write_file_atomically(locked / "x.json", "lost");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), "Permission denied (os error 13)");
    EXPECT_EQ(*read_file(locked / "x.json"), "kept");
  }
}

// Restores the file size limit and SIGXFSZ on the way out.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write fails
    // with error 27 instead, which the test can inspect.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    // Lowers only the soft limit; an unprivileged process could not raise a lowered hard limit
    // again in the destructor.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit old_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(AtomicFile, FailedWriteLeavesTheOldFileAndNoStagingFile) {
  const fs::path target = dir_ / "history.json";
  ASSERT_TRUE(write_file_atomically(target, "old"));
  {
    // Lives in its own block so that the normal limit is back before the final checks.
    FileSizeLimit limit(16);  // the disk "fills up" after 16 bytes
    auto failed = write_file_atomically(target, std::string(4096, 'x'));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "File too large (os error 27)");
  }
  EXPECT_EQ(*read_file(target), "old");
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging_path(target))));
}

TEST_F(AtomicFile, LinkPlantedAtTheStagingNameIsNeverFollowed) {
  const fs::path target = dir_ / "history.json";
  const fs::path elsewhere = dir_ / "someone-elses-file";
  std::ofstream(elsewhere) << "theirs";
  fs::permissions(elsewhere, fs::perms(0644));
  fs::create_symlink(elsewhere, staging_path(target));

  ASSERT_TRUE(write_file_atomically(target, "mine"));
  EXPECT_EQ(*read_file(elsewhere), "theirs");
  // The mode matters as well as the content: a chmod through the link would have changed the other
  // file to 0600.
  EXPECT_EQ(mode_of(elsewhere), 0644u);
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(*read_file(target), "mine");
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging_path(target))));

  // A dangling link may not make a file where it points either.
  const fs::path nowhere = dir_ / "would-be-created";
  fs::create_symlink(nowhere, staging_path(target));
  ASSERT_TRUE(write_file_atomically(target, "again"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
  EXPECT_EQ(*read_file(target), "again");
}

TEST_F(AtomicFile, FilesAreOwnerOnlyWhateverTheUmask) {
  // With a zero umask nothing is masked off, so the modes seen below are the ones the helpers ask
  // for. The writes before the restore use EXPECT, because a failing ASSERT would return early and
  // leave the umask at 0 for later tests.
  const mode_t old_mask = ::umask(0);
  EXPECT_TRUE(write_file_atomically(dir_ / "new" / "history.json", "words"));
  EXPECT_TRUE(write_file_atomically(dir_ / "entry.desktop", "[Desktop Entry]", 0644));
  auto created = create_new_file(dir_ / "recording.wav");
  ::umask(old_mask);
  EXPECT_EQ(mode_of(dir_ / "new" / "history.json"), 0600u);
  EXPECT_EQ(mode_of(dir_ / "new"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "entry.desktop"), 0644u);
  ASSERT_TRUE(created);
  ::close(*created);
  EXPECT_EQ(mode_of(dir_ / "recording.wav"), 0600u);
}

TEST_F(AtomicFile, PrivateDirsAreCreatedOwnerOnly) {
  const fs::path data = dir_ / "share" / "app.vocira.Vocira";
  ASSERT_TRUE(create_private_dir(data));
  EXPECT_EQ(mode_of(data), 0700u);
  // The intermediate folder is checked as well, since it is created by the same call.
  EXPECT_EQ(mode_of(dir_ / "share"), 0700u);
  ASSERT_TRUE(create_private_dir(data));  // existing: fine
  std::ofstream(dir_ / "plain") << "x";
  EXPECT_FALSE(create_private_dir(dir_ / "plain"));
}

TEST_F(AtomicFile, ReadFileErrorsAndSizeCap) {
  auto missing = read_file(dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(dir_).error(), "Is a directory (os error 21)");
  ASSERT_TRUE(write_file_atomically(dir_ / "big", std::string(100, 'x')));
  // The cap is inclusive: 100 bytes pass a limit of 100 and fail one of 99.
  EXPECT_TRUE(read_file(dir_ / "big", 100));
  EXPECT_FALSE(read_file(dir_ / "big", 99));
}

}  // namespace
}  // namespace vocira_core
