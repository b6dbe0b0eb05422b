/*
 * Checks the model catalogue, the files in the models folder and the download of a model. The
 * download tests talk to a loopback host, which they select through the VOCIRA_MODEL_HOST variable
 * and steer through the requested path or file name. A download goes to a staging path first and
 * reaches the model path once size and digest agree, so the tests look at both paths. Several
 * place an earlier model file of a telling size and check that it survives.
 */
#include "vocira/stt/models.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "model_host.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vocira_stt::models::DownloadEnding;

class ModelsFolder : public ::testing::Test {
 protected:
  void write_file(const fs::path& path, std::uint64_t size) {
    std::ofstream(path, std::ios::binary).close();
    // is_downloaded goes by size, so the file needs no real content. Opening it first cuts an
    // existing file to zero, and the resize then fills it with zero bytes.
    fs::resize_file(path, size);
  }

  vocira_test::TempDir temp_{"vocira-models"};
  fs::path dir_ = temp_.path();
};

const vocira_stt::models::SpeechModelSpec& spec(const std::string& id) {
  const auto* found = vocira_stt::models::find(id);
  EXPECT_NE(found, nullptr) << id;
  return *found;
}

TEST(SpeechCatalogue, HoldsThreeRowsFoundByExactId) {
  const auto rows = vocira_stt::models::catalogue();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "fast");
  EXPECT_EQ(rows[1].file_name, "ggml-small.bin");
  EXPECT_TRUE(rows[1].recommended);
  EXPECT_EQ(rows[2].size_bytes, 574'041'195u);
  // An id has to match in full: neither another case nor a path before the name finds a row.
  EXPECT_EQ(vocira_stt::models::find("Fast"), nullptr);
  EXPECT_EQ(vocira_stt::models::find("../fast"), nullptr);
}

// Each model is checked against the SHA-1 its publisher lists for the file.
TEST(SpeechCatalogue, EveryModelHasItsPublishedDigest) {
  using vocira_core::download::DigestKind;
  for (const auto& row : vocira_stt::models::catalogue()) {
    const auto expected = vocira_stt::models::expected_file(row);
    EXPECT_EQ(expected.format, vocira_core::download::Format::ggml) << row.id;
    EXPECT_EQ(expected.size, row.size_bytes) << row.id;
    ASSERT_TRUE(expected.digest) << row.id;
    EXPECT_EQ(expected.digest->kind, DigestKind::sha1) << row.id;
    EXPECT_EQ(expected.digest->hex, row.sha1) << row.id;
    // SHA-1 has 160 bits, which makes 40 hex digits.
    EXPECT_EQ(row.sha1.size(), 40u) << row.id;
    EXPECT_EQ(row.sha1.find_first_not_of("0123456789abcdef"), std::string::npos) << row.id;
  }
  EXPECT_EQ(vocira_stt::models::find("small")->sha1, "55356645c2b361a969dfd0ef2c5a50d530afd8d5");
  // A changed copy shows that expected_file takes the digest from the row it is given, not from
  // the catalogue by id.
  auto served = *vocira_stt::models::find("small");
  served.sha1 = "00";
  EXPECT_EQ(vocira_stt::models::expected_file(served).digest->hex, "00");
}

TEST_F(ModelsFolder, IsDownloadedNeedsMoreThanOneMillionBytes) {
  const auto& fast = spec("fast");
  const fs::path path = vocira_stt::models::model_path(dir_, fast);
  EXPECT_FALSE(vocira_stt::models::is_downloaded(dir_, fast));
  // The limit itself still counts as absent; one byte more counts as present.
  for (const auto& [size, present] : std::vector<std::pair<std::uint64_t, bool>>{
           {0, false}, {1'000'000, false}, {1'000'001, true}}) {
    write_file(path, size);
    EXPECT_EQ(vocira_stt::models::is_downloaded(dir_, fast), present) << size;
  }
  // A link is followed; a dangling one is absent.
  const fs::path target = dir_ / "elsewhere.bin";
  fs::rename(path, target);
  fs::create_symlink(target, path);
  EXPECT_TRUE(vocira_stt::models::is_downloaded(dir_, fast));
  fs::remove(target);
  EXPECT_FALSE(vocira_stt::models::is_downloaded(dir_, fast));
}

TEST_F(ModelsFolder, RemoveDeletesFileAndAcceptsMissingOne) {
  const auto& small = spec("small");
  // Nothing is there yet: removing a missing file is a success.
  EXPECT_TRUE(vocira_stt::models::remove(dir_, small));
  write_file(vocira_stt::models::model_path(dir_, small), 10);
  EXPECT_TRUE(vocira_stt::models::remove(dir_, small));
  EXPECT_FALSE(fs::exists(vocira_stt::models::model_path(dir_, small)));
}

class SpeechDownload : public ModelsFolder {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but TearDown still runs; unsetenv accepts
    // a variable that was never set.
    if (!host_.running()) GTEST_SKIP() << "loopback model host unavailable";
    ModelsFolder::SetUp();
    // The variable belongs to the whole process, so TearDown takes it away again, and tests that
    // need another answer set it anew before they download.
    setenv("VOCIRA_MODEL_HOST", (host_.base() + "/").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VOCIRA_MODEL_HOST");
    ModelsFolder::TearDown();
  }

  std::vector<std::pair<std::uint64_t, std::uint64_t>> events_;
  std::function<void(std::uint64_t, std::uint64_t)> record() {
    // Holds the fixture by pointer and adds to events_, so a test that downloads twice clears
    // events_ in between.
    return [this](std::uint64_t done, std::uint64_t total) { events_.emplace_back(done, total); };
  }

  vocira_test::ModelHost host_;
};

using vocira_test::host_body;

// A catalogue row of `size` bytes whose file name tells the loopback host
// what to send ("range-2000000.bin"), with the digest of the host's body of
// that size.
vocira_stt::models::SpeechModelSpec row(const std::string& file_name, std::uint64_t size) {
  // The digest fits a body of exactly size bytes, so a host that sends another length can't pass
  // the check.
  return {"test", "Test", "", file_name, size, false, vocira_test::sha1_hex(host_body(size))};
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(SpeechDownload, InstallsModelWithThrottledProgress) {
  const auto model = row("range-2000000.bin", 2'000'000);
  std::atomic<bool> cancel{false};
  auto ending = vocira_stt::models::download(dir_, model, cancel, record());
  ASSERT_TRUE(ending) << ending.error();
  EXPECT_EQ(*ending, DownloadEnding::completed);
  EXPECT_EQ(read_all(vocira_stt::models::model_path(dir_, model)), host_body(2'000'000));
  EXPECT_FALSE(fs::exists(vocira_stt::models::staging_path(dir_, model)));
  ASSERT_GE(events_.size(), 2u);
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i + 1 < events_.size(); ++i) {
    EXPECT_EQ(events_[i].second, 2'000'000u);
    // Reports below the full size must lie more than 512 KiB apart, so 2,000,000 bytes allow at
    // most three of them; the full size may follow at a shorter distance.
    if (events_[i].first != 2'000'000u) {
      EXPECT_GT(events_[i].first - previous, 524'288u);
    }
    previous = events_[i].first;
  }
  EXPECT_EQ(events_.back(), std::make_pair(std::uint64_t{2'000'000}, std::uint64_t{2'000'000}));
}

// Whatever the host states or sends, only the catalogue's file is
// installed; a body running past its size is stopped there. An earlier
// model file stays as it was.
TEST_F(SpeechDownload, OnlyTheCatalogueSizeIsInstalled) {
  struct Case {
    const char* file_name;
    const char* error;
  };
  // The digest is that of the 2,000,000-byte body. Bodies of 1,500,000 bytes end early and fail on
  // it; those of 3,000,000 are stopped by size, one during the transfer and one already at the
  // stated length.
  const Case cases[] = {
      {"nolen-1500000.bin", vocira_core::download::kChecksumMismatch.data()},
      {"ok-1500000.bin", vocira_core::download::kChecksumMismatch.data()},
      {"nolen-3000000.bin", "the host sent more than the expected 2000000 bytes"},
      {"ok-3000000.bin", "the host announced 3000000 bytes, expected at most 2000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    const auto model = row(c.file_name, 2'000'000);
    // No body sent here has this size, so finding it afterwards shows the earlier file was not
    // replaced.
    write_file(vocira_stt::models::model_path(dir_, model), 1'234'567);
    std::uint64_t most = 0;
    std::atomic<bool> cancel{false};
    auto ending = vocira_stt::models::download(dir_, model, cancel,
                                               [&](std::uint64_t done, std::uint64_t) { most = std::max(most, done); });
    ASSERT_FALSE(ending);
    EXPECT_EQ(ending.error(), c.error);
    EXPECT_LE(most, 2'000'000u);
    EXPECT_EQ(fs::file_size(vocira_stt::models::model_path(dir_, model)), 1'234'567u);
  }
}

// A transfer cut off half way keeps its staging file; the next download
// asks only for the rest and installs the whole model.
TEST_F(SpeechDownload, InterruptedDownloadGoesOnWhereItStopped) {
  const auto model = row("model.bin", 2'000'000);
  std::atomic<bool> cancel{false};
  // This path makes the host break off after half of the 2,000,000 bytes.
  setenv("VOCIRA_MODEL_HOST", (host_.base() + "/short/2000000/x").c_str(), 1);
  auto cut = vocira_stt::models::download(dir_, model, cancel, record());
  ASSERT_FALSE(cut);
  EXPECT_EQ(fs::file_size(vocira_stt::models::staging_path(dir_, model)), 1'000'000u);

  events_.clear();
  // Same row, hence the same staging path, where the first 1,000,000 bytes still lie.
  setenv("VOCIRA_MODEL_HOST", (host_.base() + "/range/2000000/x").c_str(), 1);
  auto ending = vocira_stt::models::download(dir_, model, cancel, record());
  ASSERT_TRUE(ending) << ending.error();
  EXPECT_EQ(read_all(vocira_stt::models::model_path(dir_, model)), host_body(2'000'000));
  ASSERT_FALSE(events_.empty());
  // Reported amounts include the bytes kept from the first attempt.
  EXPECT_GT(events_.front().first, 1'000'000u) << "the first million bytes were not fetched again";
}

TEST_F(SpeechDownload, ModelThatDoesNotFitIsRefusedBeforeItStarts) {
  // 2 to the power of 62 bytes exceed any real disk. The refusal comes before the transfer, so the
  // digest 00 is never compared.
  const vocira_stt::models::SpeechModelSpec model{"test", "Test", "", "range-2000000.bin", 1ull << 62, false, "00"};
  std::atomic<bool> cancel{false};
  auto ending = vocira_stt::models::download(dir_, model, cancel, record());
  ASSERT_FALSE(ending);
  EXPECT_TRUE(ending.error().starts_with("Not enough free disk space: the download needs ")) << ending.error();
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(fs::exists(vocira_stt::models::staging_path(dir_, model)));
}

TEST_F(SpeechDownload, BodyShorterThanCatalogueSizeIsNotInstalled) {
  // No stated length and 1,500,000 bytes: the catalogue size is the total.
  const auto& small = spec("small");
  const fs::path model = vocira_stt::models::model_path(dir_, small);
  write_file(model, 1'234'567);  // an earlier model stays untouched
  std::atomic<bool> cancel{false};
  auto ending = vocira_stt::models::download(dir_, small, cancel, record());
  ASSERT_FALSE(ending);
  EXPECT_EQ(ending.error(), vocira_core::download::kChecksumMismatch);
  EXPECT_EQ(fs::file_size(model), 1'234'567u);
  // The transfer ended normally with a wrong digest, so its bytes are no use for resuming and the
  // staging file goes, unlike after a cut-off transfer.
  EXPECT_FALSE(fs::exists(vocira_stt::models::staging_path(dir_, small)));
  for (const auto& event : events_) EXPECT_EQ(event.second, small.size_bytes);
}

TEST_F(SpeechDownload, CancelRemovesStagingAndKeepsEarlierModel) {
  const auto& best = spec("best");
  const fs::path model = vocira_stt::models::model_path(dir_, best);
  write_file(model, 1'100'000);
  std::atomic<bool> cancel{false};
  // Cancels from the first report, when part of the body has arrived.
  auto ending = vocira_stt::models::download(
      dir_, best, cancel, [&](std::uint64_t, std::uint64_t) { cancel = true; });
  // Cancelling is an ending, not an error, so the result holds a value.
  ASSERT_TRUE(ending) << ending.error();
  EXPECT_EQ(*ending, DownloadEnding::cancelled);
  EXPECT_FALSE(fs::exists(vocira_stt::models::staging_path(dir_, best)));
  EXPECT_EQ(fs::file_size(model), 1'100'000u);
}

TEST_F(SpeechDownload, MissingFileOnHostFailsWithoutStagingFile) {
  setenv("VOCIRA_MODEL_HOST", (host_.base() + "/status/404/x").c_str(), 1);
  const auto& fast = spec("fast");
  std::atomic<bool> cancel{false};
  auto ending = vocira_stt::models::download(dir_, fast, cancel, record());
  ASSERT_FALSE(ending);
  EXPECT_EQ(ending.error(), "HTTP status 404");
  // An error status is refused before any of its body counts as progress.
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(fs::exists(vocira_stt::models::staging_path(dir_, fast)));
}

}  // namespace
