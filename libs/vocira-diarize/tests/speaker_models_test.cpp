#include "vocira/diarize/speaker_models.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = vocira_diarize::models;

class SpeakerModels : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path set = models::installed_dir(dir_);
    for (const auto& file : models::files()) {
      const fs::path path = set / fs::path(std::string(file.path));
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary).close();
      // Growing an empty file fills it with zero bytes. That satisfies is_installed(), which
      // therefore goes by sizes and marker, not by content.
      fs::resize_file(path, file.size);
    }
    write_marker(std::string(models::kRevision));
  }

  void write_marker(const std::string& text) {
    std::ofstream(models::installed_dir(dir_) / "REVISION", std::ios::binary) << text;
  }

  vocira_test::TempDir temp_{"vocira-speakers"};
  fs::path dir_ = temp_.path();
};

TEST(SpeakerModelTable, SizesAddUpToTheAnnouncedTotal) {
  std::uint64_t sum = 0;
  for (const auto& file : models::files()) {
    sum += file.size;
    EXPECT_EQ(file.path.find(".."), std::string_view::npos);
    EXPECT_NE(file.path.front(), '/');
  }
  EXPECT_EQ(models::files().size(), 20u);
  EXPECT_EQ(sum, models::kTotalBytes);
}

TEST_F(SpeakerModels, MarkerDecidesWithSurroundingSpaceIgnored) {
  const std::string revision(models::kRevision);
  // One character less or one more than the revision fails, so the whole text is compared, not a
  // prefix.
  for (const auto& [marker, installed] : std::vector<std::pair<std::string, bool>>{
           {revision, true},
           {revision + "\n", true},
           {"  " + revision + "\r\n", true},
           {revision.substr(0, 39), false},
           {revision + "0", false},
           {"", false}}) {
    write_marker(marker);
    EXPECT_EQ(models::is_installed(dir_), installed) << '"' << marker << '"';
  }
}

TEST_F(SpeakerModels, OneWrongOrMissingFileMeansNotInstalled) {
  EXPECT_TRUE(models::is_installed(dir_));
  const auto& last = models::files().back();
  const fs::path path = models::installed_dir(dir_) / fs::path(std::string(last.path));
  // A single extra byte in the last listed file is enough, so the check must reach the end of the
  // table.
  fs::resize_file(path, last.size + 1);
  EXPECT_FALSE(models::is_installed(dir_));
  fs::remove(path);
  EXPECT_FALSE(models::is_installed(dir_));
  fs::remove(models::installed_dir(dir_) / "REVISION");
  EXPECT_FALSE(models::is_installed(dir_));
}

TEST_F(SpeakerModels, RemoveDeletesTheSetAndAcceptsNone) {
  ASSERT_TRUE(models::remove(dir_));
  EXPECT_FALSE(fs::exists(models::installed_dir(dir_)));
  EXPECT_FALSE(models::is_installed(dir_));
  // Nothing is left to delete by now, and that still counts as success.
  EXPECT_TRUE(models::remove(dir_));
}

}  // namespace
