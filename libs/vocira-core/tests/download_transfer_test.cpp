// What a transfer does when the host or the disk misbehaves: stalls, a host
// that cannot be reached, bodies larger than allowed, a full disk, and the
// continuation of an interrupted download.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <vector>

#include "model_host.hpp"
#include "temp_dir.hpp"
#include "vocira/core/download.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vocira_core::download::Ending;
using vocira_core::download::fetch;
using vocira_core::download::join_url;
using vocira_core::download::Limits;
using vocira_core::download::Request;

class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host_.running()) GTEST_SKIP() << "loopback model host unavailable";
  }

  Request request(const std::string& path) {
    Request r;
    r.url = join_url(host_.base(), path);
    r.destination = dir_ / "file.part";
    return r;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  vocira_test::ModelHost host_;
  vocira_test::TempDir temp_{"vocira-transfer"};
  fs::path dir_ = temp_.path();
};

// A host that stops sending is left on cancel, at once, and not only when
// the low-speed limit (a minute by default) gives up on it.
TEST_F(Transfer, CancelEndsAStalledTransfer) {
  std::atomic<bool> cancel{false};
  auto r = request("/stall/1000000");
  r.cancel = &cancel;
  r.on_chunk = [&](std::uint64_t, std::optional<std::uint64_t>) { cancel = true; };
  auto outcome = fetch(r);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->ending, Ending::cancelled);
  EXPECT_LE(outcome->bytes, 600'000u);
}

TEST_F(Transfer, StalledHostFailsAfterTheLowSpeedLimit) {
  auto r = request("/stall/1000000");
  r.limits = Limits{std::chrono::milliseconds(30'000), 1024, 2s};
  auto outcome = fetch(r);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with(vocira_core::download::kUnreachable)) << outcome.error();
  EXPECT_NE(outcome.error().find("too slow"), std::string::npos) << outcome.error();
}

// A listening socket whose backlog is full: the connection is never
// accepted, as with a host that does not answer.
TEST_F(Transfer, HostThatNeverAcceptsFailsAfterTheConnectTimeout) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    (void)connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(filler);
  }
  Request r;
  r.limits = Limits{std::chrono::milliseconds(1500), 1024, 60s};
  r.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ok/10";
  r.destination = dir_ / "never.part";
  auto outcome = fetch(r);
  for (int fd : fillers) close(fd);
  close(listener);
  ASSERT_FALSE(outcome);
  // curl words the same time-out by where it caught it: its own text while
  // still connecting, its generic one otherwise (which one depends on load).
  const std::string& error = outcome.error();
  EXPECT_TRUE(error.find("Connection timeout after") != std::string::npos ||
              error.find("Timeout was reached") != std::string::npos)
      << error;
  EXPECT_FALSE(fs::exists(r.destination));
}

// Bodies beyond the allowed size are refused as soon as that shows: a
// stated length before anything is written, an unstated one at the byte
// that crosses the limit.
TEST_F(Transfer, BodiesLargerThanAllowedStopAtTheLimit) {
  struct Case {
    const char* path;
    std::uint64_t written_at_most;
  };
  for (const Case& c : {Case{"/ok/3000000", 0}, Case{"/nolen/3000000", 2'000'000}}) {
    auto r = request(c.path);
    r.max_bytes = 2'000'000;
    std::uint64_t seen = 0;
    r.on_chunk = [&](std::uint64_t bytes, std::optional<std::uint64_t>) { seen = bytes; };
    auto outcome = fetch(r);
    ASSERT_FALSE(outcome) << c.path;
    EXPECT_NE(outcome.error().find("2000000"), std::string::npos) << outcome.error();
    EXPECT_LE(seen, c.written_at_most) << c.path;
    const std::uint64_t written = fs::exists(r.destination) ? fs::file_size(r.destination) : 0;
    EXPECT_LE(written, c.written_at_most) << c.path;
  }
  auto exact = request("/nolen/2000000");
  exact.max_bytes = 2'000'000;
  auto outcome = fetch(exact);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->bytes, 2'000'000u);
}

// The file-size limit stands in for a full disk: the error keeps the
// system's reason.
TEST_F(Transfer, WriteErrorsKeepTheSystemsReason) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 100'000;
  setrlimit(RLIMIT_FSIZE, &small);
  auto outcome = fetch(request("/ok/300000"));
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "File too large (os error 27)");

  auto r = request("/ok/10");
  r.destination = dir_ / "missing-folder" / "file.part";
  auto created = fetch(r);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "No such file or directory (os error 2)");
}

// The start of the file is kept and only the rest is asked for where the
// host allows it; a host that sends the whole body starts the file over,
// and a kept part as long as the file (the host refuses its range) too.
// Either way the file and its digest are the whole body's.
TEST_F(Transfer, ResumesFromTheStagingFileWhereTheHostAllows) {
  const std::string whole = vocira_test::host_body(3'000'000);
  struct Case {
    const char* path;
    std::string kept;
    std::uint64_t resumed_from;
  };
  const Case cases[] = {
      {"/range/3000000", whole.substr(0, 1'234'567), 1'234'567},
      {"/ok/3000000", whole.substr(0, 1'234'567), 0},
      {"/ok/3000000", std::string(1'234'567, 'x'), 0},
      {"/range/3000000", whole, 0},
      {"/range/3000000", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " keeping " + std::to_string(c.kept.size()));
    auto r = request(c.path);
    r.resume = true;
    write(r.destination, c.kept);
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
    r.on_chunk = [&](std::uint64_t bytes, std::optional<std::uint64_t> length) { seen.emplace_back(bytes, length); };
    auto outcome = fetch(r);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->ending, Ending::completed);
    EXPECT_EQ(outcome->resumed_from, c.resumed_from);
    EXPECT_EQ(outcome->bytes, 3'000'000u);
    EXPECT_EQ(outcome->content_length, 3'000'000u);
    EXPECT_EQ(outcome->digest_hex, vocira_test::sha256_hex(whole));
    EXPECT_EQ(read(r.destination), whole);
    ASSERT_FALSE(seen.empty());
    EXPECT_GT(seen.front().first, c.resumed_from);
    EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t{3'000'000}, std::optional<std::uint64_t>{3'000'000}));
  }

  // Without asking to resume the file starts over whatever it holds.
  auto fresh = request("/range/3000000");
  write(fresh.destination, whole.substr(0, 1000));
  auto outcome = fetch(fresh);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->resumed_from, 0u);
  EXPECT_EQ(read(fresh.destination), whole);
}

TEST(FreeSpace, RefusesWhatDoesNotFitWithSizesInTheText) {
  EXPECT_TRUE(vocira_core::download::check_free_space(fs::temp_directory_path(), 1));
  auto refused = vocira_core::download::check_free_space(fs::temp_directory_path(), 1ull << 62);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Not enough free disk space: the download needs 4611686018.4 GB and only "))
      << refused.error();
  EXPECT_TRUE(refused.error().ends_with(" are free.")) << refused.error();
  EXPECT_FALSE(vocira_core::download::check_free_space("/nonexistent-folder", 1));

  EXPECT_EQ(vocira_core::download::format_size(147'951'465), "148 MB");
  EXPECT_EQ(vocira_core::download::format_size(3'106'738'272), "3.1 GB");
  EXPECT_EQ(vocira_core::download::format_size(512'000), "512 KB");
}

}  // namespace
