// What the download of one model file leaves in the models folder on the
// endings its callers' tests do not reach.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "model_host.hpp"
#include "temp_dir.hpp"
#include "vocira/core/download.hpp"

namespace {

namespace fs = std::filesystem;
using vocira_core::download::check_model_file;
using vocira_core::download::Digest;
using vocira_core::download::DigestKind;
using vocira_core::download::download_model;
using vocira_core::download::Ending;
using vocira_core::download::Expected;
using vocira_core::download::FileProblem;
using vocira_core::download::Format;
using vocira_core::download::ModelFile;

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the caller goes on. An existing file is cut to the new content, and a folder that cannot be
// written makes no error here.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file that cannot be opened reads as an empty string, so a missing model shows up as a failed
// comparison with the expected body, not as an exception.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// gtest builds a new fixture for each test, so every test has its own host and an empty folder.
// Staging and destination names are fixed, which lets a test plant something at either one before
// it calls download_model.
class ModelFileDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host_.running()) GTEST_SKIP() << "loopback model host unavailable";
  }
  // The size is fixed at 300'000, so the path in behaviour has to serve that many bytes, as
  // "/range/300000" does. The digest is the caller's choice, because it decides whether a kept
  // part may be resumed.
  ModelFile model(const std::string& behaviour, std::optional<Digest> digest) {
    ModelFile file;
    file.url = vocira_core::download::join_url(host_.base(), behaviour);
    file.staging = dir_ / "model.bin.part";
    file.destination = dir_ / "model.bin";
    file.size = 300'000;
    file.digest = std::move(digest);
    return file;
  }
  vocira_test::ModelHost host_;
  vocira_test::TempDir temp_{"vocira-model-file"};
  // Must stay below temp_: members are initialised in the order of declaration, and this one reads
  // the path of temp_.
  fs::path dir_ = temp_.path();
};

// A SHA-1 digest is checked like a SHA-256 one, over resumed bytes too: a
// kept part that is no beginning of the model fails it.
TEST_F(ModelFileDownload, Sha1DigestCoversTheResumedFile) {
  const std::string body = vocira_test::host_body(300'000);
  const Digest sha1{DigestKind::sha1, vocira_test::sha1_hex(body)};
  std::atomic<bool> cancel{false};
  // The first 100'000 bytes really are the beginning of the model, so the joined file has the
  // digest of the whole body.
  write(dir_ / "model.bin.part", body.substr(0, 100'000));
  auto resumed = download_model(model("/range/300000", sha1), cancel, nullptr);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(read(dir_ / "model.bin"), body);

  // The model installed by the first half has to go, or the check below that nothing was installed
  // would find it.
  fs::remove(dir_ / "model.bin");
  // As long as the good part but with other bytes: the size comes out right after resuming, and
  // the digest alone can tell the difference.
  write(dir_ / "model.bin.part", std::string(100'000, 'x'));
  auto damaged = download_model(model("/range/300000", sha1), cancel, nullptr);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), vocira_core::download::kChecksumMismatch);
  EXPECT_FALSE(fs::exists(dir_ / "model.bin"));
  // The bad part must not stay, or the next attempt would resume from the same wrong bytes.
  EXPECT_FALSE(fs::exists(dir_ / "model.bin.part"));
}

// Without a digest nothing could tell a kept part from wrong bytes: the
// download starts over, even where the host would send only the rest.
TEST_F(ModelFileDownload, FileWithoutDigestIsNeverResumed) {
  std::atomic<bool> cancel{false};
  // Any of these bytes surviving would break the comparison with the body below, since the
  // download itself has no digest to fail on.
  write(dir_ / "model.bin.part", std::string(100'000, 'x'));
  auto ending = download_model(model("/range/300000", std::nullopt), cancel, nullptr);
  ASSERT_TRUE(ending) << ending.error();
  EXPECT_EQ(read(dir_ / "model.bin"), vocira_test::host_body(300'000));
}

// A link planted at the staging name is removed, never written through,
// and the download goes on as if it were not there.
TEST_F(ModelFileDownload, LinkAtTheStagingNameIsReplaced) {
  const std::string body = vocira_test::host_body(300'000);
  const fs::path target = dir_ / "elsewhere";
  write(target, "keep me");
  // Three kinds of link: to an existing file, to a name that does not exist, and to itself, which
  // cannot be resolved at all.
  for (const fs::path& link_to : {target, dir_ / "missing", dir_ / "model.bin.part"}) {
    SCOPED_TRACE(link_to.string());
    // Clears the model of the previous round, so that each round proves its own install. In the
    // first round there is nothing to remove, which is no error.
    fs::remove(dir_ / "model.bin");
    fs::create_symlink(link_to, dir_ / "model.bin.part");
    std::atomic<bool> cancel{false};
    auto ending = download_model(model("/range/300000", Digest{DigestKind::sha256, vocira_test::sha256_hex(body)}),
                                 cancel, nullptr);
    ASSERT_TRUE(ending) << ending.error();
    EXPECT_EQ(read(dir_ / "model.bin"), body);
    // symlink_status looks at the link itself. A plain exists would follow it and report a
    // dangling link as absent although it is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "model.bin.part")));
    EXPECT_EQ(read(target), "keep me");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
  }
}

// The checks run from cheap to costly, and the first one that fails names the problem. The cut-off
// file has 900 of 1000 bytes and so a wrong digest too, yet it is reported as wrong_size; the
// zeros have the right size but fail on the header.
TEST(ModelFileCheck, HeaderSizeThenDigest) {
  vocira_test::TempDir temp{"vocira-model-check"};
  const std::string ggml = std::string("lmgg") + std::string(996, '\x01');
  const std::string gguf = std::string("GGUF") + std::string(996, '\x02');
  const std::string zeros(1000, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    Expected expected;
    // None means that the file must pass.
    std::optional<FileProblem::Kind> problem;
  };
  const Digest ggml_sha1{DigestKind::sha1, vocira_test::sha1_hex(ggml)};
  const Digest gguf_sha256{DigestKind::sha256, vocira_test::sha256_hex(gguf)};
  // An expected size of 0 stands for an unknown size and switches that check off, so "GG" fails
  // for its missing header and not for its length.
  const Case cases[] = {
      {"a speech model with its digest", ggml, {Format::ggml, 1000, ggml_sha1}, std::nullopt},
      {"a notes model with its digest", gguf, {Format::gguf, 1000, gguf_sha256}, std::nullopt},
      {"any size when none is known", ggml, {Format::ggml, 0, std::nullopt}, std::nullopt},
      {"zeros of the right size", zeros, {Format::gguf, 1000, std::nullopt}, FileProblem::Kind::wrong_format},
      {"the other format", gguf, {Format::ggml, 1000, std::nullopt}, FileProblem::Kind::wrong_format},
      {"shorter than a header", "GG", {Format::gguf, 0, std::nullopt}, FileProblem::Kind::wrong_format},
      {"a cut-off file", ggml.substr(0, 900), {Format::ggml, 1000, ggml_sha1}, FileProblem::Kind::wrong_size},
      {"one byte changed",
       gguf.substr(0, 999) + "x",
       {Format::gguf, 1000, gguf_sha256},
       FileProblem::Kind::wrong_digest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(temp.path() / "file", c.bytes);
    auto checked = check_model_file(temp.path() / "file", c.expected);
    if (!c.problem) {
      EXPECT_TRUE(checked) << checked.error().text;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().kind, *c.problem) << checked.error().text;
      // The text must not reveal the folder the file is in.
      EXPECT_EQ(checked.error().text.find(temp.path().string()), std::string::npos);
    }
  }
  auto missing = check_model_file(temp.path() / "none", {Format::ggml, 0, std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, FileProblem::Kind::unreadable);
  auto folder = check_model_file(temp.path(), {Format::ggml, 0, std::nullopt});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, FileProblem::Kind::unreadable);
  // The flag is set before the call and the file is a valid one, so cancelling is the one possible
  // reason for the failure.
  std::atomic<bool> cancel{true};
  write(temp.path() / "file", ggml);
  auto stopped = check_model_file(temp.path() / "file", {Format::ggml, 1000, ggml_sha1}, &cancel);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, FileProblem::Kind::cancelled);
}

TEST(ModelDownload, EndingsLeaveTheStagingFileAsExpected) {
  vocira_test::ModelHost host;
  if (!host.running()) GTEST_SKIP() << "loopback model host unavailable";
  // The process id keeps test processes that run at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("vocira-model-download-" + std::to_string(getpid()));

  struct Case {
    const char* name;
    std::optional<vocira_core::download::Digest> digest;
    bool cancel_first;
    // Runs once the folder exists and before the download, to set up what the download will find.
    std::function<void(const ModelFile&)> prepare;
    std::optional<std::string> error;  // none: ends as cancelled
    bool staging_left;
  };
  const auto keep_part = [](const ModelFile& model) { std::ofstream(model.staging, std::ios::binary) << "kept"; };
  // In the last case the destination is a folder with something in it, so the rename fails after
  // the transfer is complete. The error is then rename_error_prefix followed by the system's
  // reason.
  const Case cases[] = {
      {"a cancel before the start removes what an earlier transfer kept", std::nullopt, true, keep_part, std::nullopt,
       false},
      {"an empty digest matches no file", vocira_core::download::Digest{}, false, keep_part,
       std::string(vocira_core::download::kChecksumMismatch), false},
      {"a failed rename keeps the checked file", std::nullopt, false,
       [](const ModelFile& model) { fs::create_directories(model.destination / "inside"); },
       "cannot install model.bin: Is a directory (os error 21)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, including a folder at the destination.
    fs::remove_all(dir);
    ModelFile model;
    model.url = vocira_core::download::join_url(host.base(), "/ok/300000");
    model.staging = dir / "model.bin.part";
    model.destination = dir / "model.bin";
    model.size = 300'000;
    model.digest = c.digest;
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
      // The full 300'000 bytes are there, not a part of them.
      EXPECT_EQ(fs::file_size(model.staging), model.size);
    }
    // Not a plain exists, because the rename case itself puts a folder at this path.
    EXPECT_FALSE(fs::is_regular_file(model.destination));
  }
  fs::remove_all(dir);
}

}  // namespace
