#include "vocira/summarize/model_download.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "model_host.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = vocira_summarize::models;

// The loopback host's body for n bytes, and its digest.
std::string host_body_sha256(std::size_t n) { return vocira_test::sha256_hex(vocira_test::host_body(n)); }

class SummaryModel : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("VOCIRA_MODEL_HOST"); }
  void write_file(const fs::path& path, std::uint64_t size) {
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
  }
  models::ModelSpec small_spec(const std::string& file, std::string sha) {
    models::ModelSpec spec = models::SUMMARY_MODEL;
    spec.file = file;
    spec.size = 300'000;
    spec.sha256 = std::move(sha);
    return spec;
  }
  vocira_test::TempDir temp_{"vocira-summary"};
  fs::path dir_ = temp_.path();
};

TEST_F(SummaryModel, StagingAndRemovalFollowTheFiles) {
  EXPECT_FALSE(models::is_downloading(dir_));
  fs::create_directory(models::staging_path(dir_));  // any kind of entry counts
  EXPECT_TRUE(models::is_downloading(dir_));
  fs::remove(models::staging_path(dir_));
  write_file(models::staging_path(dir_), 5);
  // A file of the model's length is not the model unless it starts as one:
  // zeros of that length are a damaged file.
  write_file(models::model_path(dir_), models::SUMMARY_MODEL.size);
  EXPECT_FALSE(models::is_downloaded(dir_));
  {
    std::fstream head(models::model_path(dir_), std::ios::binary | std::ios::in | std::ios::out);
    head << "GGUF";
  }
  EXPECT_TRUE(models::is_downloaded(dir_));
  ASSERT_TRUE(models::remove(dir_));
  EXPECT_FALSE(fs::exists(models::model_path(dir_)));
  EXPECT_FALSE(models::is_downloading(dir_));
  EXPECT_TRUE(models::remove(dir_));  // nothing left is no error
}

TEST_F(SummaryModel, DownloadInstallsOnlyWhenTheDigestMatches) {
  vocira_test::ModelHost host;
  if (!host.running()) GTEST_SKIP() << "loopback model host unavailable";
  setenv("VOCIRA_MODEL_HOST", host.base().c_str(), 1);
  std::atomic<bool> cancel{false};
  const std::string file = "ok-300000.gguf";
  write_file(dir_ / file, 123);  // an earlier model

  auto wrong = models::download(dir_, small_spec(file, std::string(64, '0')), cancel, nullptr);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), models::kChecksumMismatch);
  EXPECT_EQ(fs::file_size(dir_ / file), 123u);
  EXPECT_FALSE(fs::exists(dir_ / (file + ".part")));

  std::vector<std::uint64_t> seen;
  auto right = models::download(dir_, small_spec(file, host_body_sha256(300'000)), cancel,
                                [&](std::uint64_t done, std::uint64_t) { seen.push_back(done); });
  ASSERT_TRUE(right) << right.error();
  EXPECT_EQ(*right, models::DownloadEnding::completed);
  EXPECT_EQ(fs::file_size(dir_ / file), 300'000u);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{300'000, 300'000}));
}

// The staging file of an interrupted download is continued with a range
// request, and the digest is taken over the whole file: a kept part that
// does not belong to the model fails the check and is not installed.
TEST_F(SummaryModel, ResumedDownloadIsCheckedAsAWhole) {
  vocira_test::ModelHost host;
  if (!host.running()) GTEST_SKIP() << "loopback model host unavailable";
  setenv("VOCIRA_MODEL_HOST", host.base().c_str(), 1);
  std::atomic<bool> cancel{false};
  const std::string file = "range-300000.gguf";
  const auto spec = small_spec(file, host_body_sha256(300'000));
  std::string start(100'000, '\0');
  for (std::size_t i = 0; i < start.size(); ++i) start[i] = static_cast<char>(i % 251);

  std::ofstream(models::staging_path(dir_, spec), std::ios::binary) << start;
  std::vector<std::uint64_t> seen;
  auto resumed = models::download(dir_, spec, cancel, [&](std::uint64_t done, std::uint64_t) { seen.push_back(done); });
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(fs::file_size(dir_ / file), 300'000u);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{300'000, 300'000}));

  fs::remove(dir_ / file);
  std::ofstream(models::staging_path(dir_, spec), std::ios::binary) << std::string(100'000, 'x');
  auto damaged = models::download(dir_, spec, cancel, nullptr);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), models::kChecksumMismatch);
  EXPECT_FALSE(fs::exists(dir_ / file));
  EXPECT_FALSE(fs::exists(models::staging_path(dir_, spec)));
}

}  // namespace
