/*
 * Runs fetch against a model host on the loopback interface and compares the outcome with the file
 * it leaves on disk. The path in each address selects how the host behaves: a normal body, one
 * without a stated length, error statuses, redirects, a body cut short or a slow one. Failures
 * come back as an error text, whereas a cancelled download is a successful outcome whose ending
 * says so.
 */
#include "vocira/core/download.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "model_host.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vocira_core::download::Ending;
using vocira_core::download::fetch;
using vocira_core::download::join_url;
using vocira_core::download::Request;

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips rather than fails where no local host can be started, for instance in a sandbox
    // without network access.
    if (!host_.running()) GTEST_SKIP() << "loopback model host unavailable";
  }

  // Fills in only the address and the destination; tests adjust the remaining fields, which
  // otherwise keep their defaults.
  Request request(const std::string& path) {
    Request r;
    r.url = join_url(host_.base(), path);
    r.destination = dir_ / "file.part";
    return r;
  }

  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  vocira_test::ModelHost host_;
  vocira_test::TempDir temp_{"vocira-download"};
  fs::path dir_ = temp_.path();
};

// Covers a slash missing on one side, present on both and doubled on both; each pair has to give
// the same address.
TEST(DownloadUrl, JoinsWithExactlyOneSlash) {
  for (const auto& [base, path] : std::vector<std::pair<std::string, std::string>>{
           {"https://h.example", "/a/b"},
           {"https://h.example/", "/a/b"},
           {"https://h.example", "a/b"},
           {"https://h.example//", "//a/b"}}) {
    EXPECT_EQ(join_url(base, path), "https://h.example/a/b") << base << " + " << path;
  }
}

TEST_F(DownloadTest, StreamsBodyWithDigestLengthAndGrowingProgress) {
  auto r = request("/ok/3000000");
  std::vector<std::uint64_t> seen;
  // bytes is the running total, not the size of the chunk, which is why the last value seen must
  // equal the whole body.
  r.on_chunk = [&](std::uint64_t bytes, std::optional<std::uint64_t> length) {
    EXPECT_EQ(length, 3'000'000u);
    seen.push_back(bytes);
  };
  auto outcome = fetch(r);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->ending, Ending::completed);
  EXPECT_EQ(outcome->bytes, 3'000'000u);
  EXPECT_EQ(outcome->content_length, 3'000'000u);
  const std::string body = read(r.destination);
  ASSERT_EQ(body.size(), 3'000'000u);
  // Hashes the file as read back from disk, so this also proves that the bytes written are the
  // bytes that were digested.
  EXPECT_EQ(outcome->digest_hex, vocira_test::sha256_hex(body));
  ASSERT_FALSE(seen.empty());
  // is_sorted accepts equal neighbours, so the total may repeat but must not fall.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 3'000'000u);
}

TEST_F(DownloadTest, BodyWithoutLengthHasNoContentLength) {
  auto r = request("/nolen/70000");
  // Switches the digest off, which the empty digest_hex below confirms.
  r.digest = std::nullopt;
  auto outcome = fetch(r);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->bytes, 70'000u);
  EXPECT_FALSE(outcome->content_length.has_value());
  EXPECT_EQ(fs::file_size(r.destination), 70'000u);
  EXPECT_TRUE(outcome->digest_hex.empty());
}

TEST_F(DownloadTest, SendsVociraUserAgent) {
  auto r = request("/agent");
  ASSERT_TRUE(fetch(r));
  // The host answers this path with the user agent it received, so the stored body shows what was
  // sent.
  EXPECT_EQ(read(r.destination), "vocira");
}

TEST_F(DownloadTest, FailuresAreErrorsAndErrorPagesAreNotStored) {
  struct Case {
    std::string path;
    std::string error_part;
  };
  for (const Case& c : std::vector<Case>{{"/status/404", "HTTP status 404"},
                                         {"/status/500", "HTTP status 500"},
                                         {"/to-http", "redirected to an address that is not https"},
                                         // Over plain http a loop ends at its first hop.
                                         {"/loop", "redirected to an address that is not https"},
                                         {"/huge-headers", ""},
                                         {"/short/200000", ""}}) {
    auto r = request(c.path);
    // All cases share one destination, so anything left by an earlier one must go before the check
    // that no file exists.
    fs::remove(r.destination);
    auto outcome = fetch(r);
    ASSERT_FALSE(outcome) << c.path;
    EXPECT_FALSE(outcome.error().empty()) << c.path;
    EXPECT_NE(outcome.error().find(c.error_part), std::string::npos) << outcome.error();
    // The short body breaks off after a good status, so part of it may already be on disk; the
    // other cases must not create the file at all.
    if (c.path.rfind("/short", 0) != 0) {
      EXPECT_FALSE(fs::exists(r.destination)) << c.path;
    }
  }
}

TEST_F(DownloadTest, UnreachableHostIsAnError) {
  Request r;
  // Built by hand with port 1, where normally nothing listens, so the connection is refused
  // without involving the model host.
  r.url = "http://127.0.0.1:1/ok/10";
  r.destination = dir_ / "x";
  EXPECT_FALSE(fetch(r));
}

TEST_F(DownloadTest, CancelStopsBetweenChunks) {
  std::atomic<bool> cancel{false};
  auto r = request("/slow/4000000");
  r.cancel = &cancel;
  r.on_chunk = [&](std::uint64_t bytes, std::optional<std::uint64_t>) {
    // Waits for more than 100,000 bytes so that the transfer is well under way, yet far from its
    // 4,000,000, when the flag is set.
    if (bytes > 100'000) cancel = true;
  };
  auto outcome = fetch(r);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->ending, Ending::cancelled);
  EXPECT_LT(outcome->bytes, 4'000'000u);
}

TEST_F(DownloadTest, CancelSetBeforeStartEndsAtFirstChunk) {
  std::atomic<bool> cancel{true};
  auto r = request("/ok/1000");
  r.cancel = &cancel;
  auto outcome = fetch(r);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->ending, Ending::cancelled);
  // Nothing is counted as received when the flag was already set, even though the request itself
  // went out.
  EXPECT_EQ(outcome->bytes, 0u);
}

}  // namespace
