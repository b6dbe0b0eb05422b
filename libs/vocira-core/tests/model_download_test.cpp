// What the download of one model file leaves in the models folder on the
// endings its callers' tests do not reach.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "model_host.hpp"
#include "vocira/core/download.hpp"

namespace {

namespace fs = std::filesystem;
using vocira_core::download::download_model;
using vocira_core::download::Ending;
using vocira_core::download::ModelFile;

TEST(ModelDownload, EndingsLeaveTheStagingFileAsExpected) {
  vocira_test::ModelHost host;
  if (!host.running()) GTEST_SKIP() << "loopback model host unavailable";
  const fs::path dir = fs::temp_directory_path() / ("vocira-model-download-" + std::to_string(getpid()));

  struct Case {
    const char* name;
    std::optional<std::string> sha256;
    bool cancel_first;
    std::function<void(const ModelFile&)> prepare;
    std::optional<std::string> error;  // none: ends as cancelled
    bool staging_left;
  };
  const auto keep_part = [](const ModelFile& model) { std::ofstream(model.staging, std::ios::binary) << "kept"; };
  const Case cases[] = {
      {"a cancel before the start removes what an earlier transfer kept", std::nullopt, true, keep_part, std::nullopt,
       false},
      {"an empty digest matches no file", std::string(), false, keep_part,
       std::string(vocira_core::download::kChecksumMismatch), false},
      {"a failed rename keeps the checked file", std::nullopt, false,
       [](const ModelFile& model) { fs::create_directories(model.destination / "inside"); },
       "cannot install model.bin: Is a directory (os error 21)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    ModelFile model;
    model.url = vocira_core::download::join_url(host.base(), "/ok/300000");
    model.staging = dir / "model.bin.part";
    model.destination = dir / "model.bin";
    model.size = 300'000;
    model.sha256 = c.sha256;
    model.rename_error_prefix = "cannot install model.bin: ";
    fs::create_directories(dir);
    c.prepare(model);
    std::atomic<bool> cancel{c.cancel_first};

    auto ending = download_model(model, cancel, nullptr);
    if (c.error) {
      ASSERT_FALSE(ending);
      EXPECT_EQ(ending.error(), *c.error);
    } else {
      ASSERT_TRUE(ending) << ending.error();
      EXPECT_EQ(*ending, Ending::cancelled);
    }
    EXPECT_EQ(fs::exists(model.staging), c.staging_left);
    if (c.staging_left) {
      EXPECT_EQ(fs::file_size(model.staging), model.size);
    }
    EXPECT_FALSE(fs::is_regular_file(model.destination));
  }
  fs::remove_all(dir);
}

}  // namespace
