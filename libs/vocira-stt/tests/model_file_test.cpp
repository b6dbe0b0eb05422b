/*
 * Checks that a model file chosen by the user is examined and then copied into the models folder.
 * The fixture builds files with a chosen head and size in a temporary folder, since those two are
 * what the tests vary to make a file acceptable or not. A refused import must install nothing, and
 * a cancelled one must leave the earlier model in place.
 */
#include "vocira/stt/model_file.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vocira_stt::models::ImportEnding;

const vocira_stt::models::SpeechModelSpec kSpec{"tiny", "Tiny", "For tests.", "ggml-tiny.bin", 20'000'000, false, ""};

class ModelFile : public ::testing::Test {
 protected:
  // A file of `size` bytes that starts with `head`.
  fs::path make(const std::string& name, const std::string& head, std::uint64_t size) {
    const fs::path path = temp_.path() / name;
    {
      std::ofstream out(path, std::ios::binary);
      out << head;
    }
    // Grows the file with zeros after the head, so a file of 20,000,000 bytes needs no data
    // written.
    fs::resize_file(path, size);
    return path;
  }
  fs::path installed() const { return models_ / kSpec.file_name; }

  vocira_test::TempDir temp_{"vocira-model-file"};
  fs::path models_ = temp_.path() / "models";
  std::atomic<bool> cancel_{false};
  std::vector<std::uint64_t> reports_;
  std::function<void(std::uint64_t, std::uint64_t)> progress_ = [this](std::uint64_t copied, std::uint64_t) {
    reports_.push_back(copied);
  };
};

TEST_F(ModelFile, RefusesWhatIsNotTheModelAndInstallsNothing) {
  // The first four bytes of an accepted file. Of the last two rows below, one has the right size
  // with another head, the other the right head with another size, so each fails on one point
  // alone.
  const std::string magic = "lmgg";
  const struct {
    std::string what;
    fs::path file;
    std::string error;
  } cases[] = {
      {"missing", temp_.path() / "nothing.bin", "That file can't be read: No such file or directory (os error 2)"},
      {"a folder", temp_.path(), "That is not a file."},
      {"empty", make("empty.bin", "", 0), "That file is not a speech model. Choose the file ggml-tiny.bin."},
      {"another format", make("model.gguf", "GGUF", kSpec.size_bytes),
       "That file is not a speech model. Choose the file ggml-tiny.bin."},
      {"another model's size", make("ggml-base.bin", magic, 147'951'465),
       "That file is not the Tiny model: it has 147951465 bytes, the Tiny model has 20000000."},
  };
  for (const auto& c : cases) {
    auto checked = vocira_stt::models::check_model_file(c.file, kSpec);
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error(), c.error) << c.what;
    // The import has to make the check itself and give the same message, for it is handed the same
    // refused file.
    auto imported = vocira_stt::models::import_model_file(models_, kSpec, c.file, cancel_, progress_);
    ASSERT_FALSE(imported) << c.what;
    EXPECT_EQ(imported.error(), c.error) << c.what;
    EXPECT_FALSE(fs::exists(installed())) << c.what;
  }
}

TEST_F(ModelFile, CopiesThroughAStagingNameWithProgress) {
  const fs::path file = make("ggml-tiny.bin", "lmgg", kSpec.size_bytes);
  ASSERT_TRUE(vocira_stt::models::check_model_file(file, kSpec));
  // An earlier model and a link planted where the copy is staged.
  fs::create_directories(models_);
  make("old.bin", "old", 10);
  fs::copy_file(temp_.path() / "old.bin", installed());
  // A copy that opened the staging name through this link would overwrite old.bin.
  fs::create_symlink(temp_.path() / "old.bin", installed().string() + ".import");

  auto imported = vocira_stt::models::import_model_file(models_, kSpec, file, cancel_, progress_);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(*imported, ImportEnding::completed);
  EXPECT_EQ(fs::file_size(installed()), kSpec.size_bytes);
  EXPECT_EQ(fs::file_size(temp_.path() / "old.bin"), 10u) << "the planted link's target is untouched";
  // symlink_status looks at the link itself; exists on the path alone would miss a dangling one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(installed().string() + ".import")));
  EXPECT_EQ(fs::file_size(file), kSpec.size_bytes) << "the user's file stays";
  // 20,000,000 bytes in steps of 8,388,608 give reports at 8,388,608, 16,777,216 and 20,000,000.
  ASSERT_EQ(reports_.size(), 3u);  // 8 MiB, 16 MiB, the end
  EXPECT_EQ(reports_.back(), kSpec.size_bytes);
}

TEST_F(ModelFile, CancelLeavesTheInstalledModel) {
  const fs::path file = make("ggml-tiny.bin", "lmgg", kSpec.size_bytes);
  fs::create_directories(models_);
  make("old.bin", "old", 10);
  fs::copy_file(temp_.path() / "old.bin", installed());
  // Raised from the first report, so the copy is under way when it stops.
  progress_ = [this](std::uint64_t, std::uint64_t) { cancel_ = true; };
  auto imported = vocira_stt::models::import_model_file(models_, kSpec, file, cancel_, progress_);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(*imported, ImportEnding::cancelled);
  // Still the 10 bytes of old.bin.
  EXPECT_EQ(fs::file_size(installed()), 10u);
  EXPECT_FALSE(fs::exists(installed().string() + ".import"));
}

}  // namespace
