// Model downloads on a disk of their own (a small tmpfs): downloads side by
// side share its room, and a download that runs it full leaves nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "model_host.hpp"
#include "small_disk.hpp"
#include "temp_dir.hpp"
#include "vocira/core/download.hpp"

namespace {

namespace fs = std::filesystem;
using vocira_core::download::download_model;
using vocira_core::download::ModelFile;

constexpr std::uint64_t kModelSize = 2'000'000;

class ModelDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host_.running()) GTEST_SKIP() << "loopback model host unavailable";
    if (!disk_.mount(dir_, 3'000'000)) GTEST_SKIP() << "this process may not mount a tmpfs";
  }

  ModelFile model(const std::string& name) {
    ModelFile file;
    file.url = vocira_core::download::join_url(host_.base(), "/ok/" + std::to_string(kModelSize));
    file.staging = dir_ / (name + ".part");
    file.destination = dir_ / name;
    file.size = kModelSize;
    file.digest = vocira_core::download::Digest{vocira_core::download::DigestKind::sha256,
                                                vocira_test::sha256_hex(vocira_test::host_body(kModelSize))};
    return file;
  }

  vocira_test::ModelHost host_;
  vocira_test::TempDir temp_{"vocira-model-disk"};
  fs::path dir_ = temp_.path() / "disk";
  vocira_test::SmallDisk disk_;
};

// Two models that each fit but not together: while the first one runs, the
// bytes it still has to write are not free for the second one.
TEST_F(ModelDisk, RunningDownloadsHoldTheRoomTheyStillNeed) {
  std::atomic<bool> cancel_first{false}, cancel_second{false};
  std::optional<vocira_core::Result<vocira_core::download::Ending>> second;
  std::uint64_t first_had = 0;
  const ModelFile first = model("first.bin");
  // Asked while the first transfer is under way: from its progress callback.
  auto ending = download_model(first, cancel_first, [&](std::uint64_t bytes, std::uint64_t) {
    if (second) return;
    first_had = bytes;
    second = download_model(model("second.bin"), cancel_second, nullptr);
    cancel_first = true;
  });
  ASSERT_TRUE(ending) << ending.error();
  EXPECT_EQ(*ending, vocira_core::download::Ending::cancelled);
  ASSERT_TRUE(second.has_value());
  ASSERT_LT(first_had, kModelSize);
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().rfind("Not enough free disk space: the download needs 2 MB and only ", 0), 0u)
      << second->error();
  EXPECT_FALSE(fs::exists(dir_ / "second.bin.part"));

  // With the first one gone its room is free again.
  EXPECT_TRUE(vocira_core::download::check_free_space(dir_, kModelSize));
  auto alone = download_model(model("second.bin"), cancel_second, nullptr);
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(fs::file_size(dir_ / "second.bin"), kModelSize);
}

// Something else takes the disk's last bytes during the transfer: the
// download fails with the system's reason and its staging file goes, so
// the disk is not left full.
TEST_F(ModelDisk, DiskThatRunsFullLeavesNoStagingFile) {
  std::atomic<bool> cancel{false};
  bool filled = false;
  const ModelFile file = model("model.bin");
  auto ending = download_model(file, cancel, [&](std::uint64_t, std::uint64_t) {
    if (!filled) filled = disk_.fill();
  });
  ASSERT_TRUE(filled);
  ASSERT_FALSE(ending);
  EXPECT_EQ(ending.error(), "No space left on device (os error 28)");
  EXPECT_FALSE(fs::exists(file.staging));
  EXPECT_FALSE(fs::exists(file.destination));
}

}  // namespace
