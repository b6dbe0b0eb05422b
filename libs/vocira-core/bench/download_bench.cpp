// Download throughput from a loopback server, with the SHA-256 digest on and
// off, and the digest's cost against the plain copy. The server lives in this
// process and sends a prepared file with sendfile, so it is never the limit.
//   vocira_download_bench [megabytes] [rounds]
// The body is written under TMPDIR (default /tmp), as a model would be.

#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"
#include "vocira/core/download.hpp"

namespace {

namespace fs = std::filesystem;

// Serves one file to every connection, one connection at a time.
class LoopbackServer {
 public:
  // Any failure returns early with port_ still 0 and no thread started, which running() reports as
  // false.
  explicit LoopbackServer(const fs::path& file) : file_(file) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the zeroed address is 0, so bind takes a free one and getsockname writes the
    // chosen number back into the same structure.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: shutdown ends the blocked accept, join waits for an answer still being
  // sent, and only then is the descriptor closed. Closing it earlier would let its number be
  // reused while the thread still works with it.
  ~LoopbackServer() {
    if (listener_ >= 0) {
      shutdown(listener_, SHUT_RDWR);  // wakes accept
      if (thread_.joinable()) thread_.join();
      close(listener_);
    }
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool running() const { return port_ != 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/model.bin"; }

 private:
  void serve() {
    for (;;) {
      const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // Any accept error ends the thread, including the one caused by the destructor's shutdown.
      if (connection < 0) return;
      answer(connection);
      close(connection);
    }
  }

  // Reads up to the blank line that ends the headers but never looks at the request: whatever the
  // path or the headers, the reply is the whole file with status 200.
  void answer(int connection) {
    std::string request;
    char buffer[4096];
    // The size is tested before each read, so a request without a blank line stops growing at
    // 65535 + 4096 = 69631 bytes at most.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const int source = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return;
    struct stat info{};
    fstat(source, &info);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(info.st_size) + "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a client that has gone away into an error return instead of a SIGPIPE
    // that would end the process. A head sent only in part skips the body.
    if (send(connection, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
      off_t offset = 0;
      while (offset < info.st_size) {
        // The call advances offset itself, so a partial send goes on where it stopped. A result of
        // 0 or less must leave the loop, or it would spin without progress.
        if (sendfile(connection, source, &offset, static_cast<std::size_t>(info.st_size - offset)) <= 0) break;
      }
    }
    close(source);
    shutdown(connection, SHUT_WR);
  }

  fs::path file_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// CPU seconds of the whole process: both threads of a download and the
// server's sendfile, a figure the machine's load does not stretch.
double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A body of `bytes` bytes that does not compress to nothing.
void write_body(const fs::path& path, std::size_t bytes) {
  std::vector<char> block(1 << 20);
  // The cast keeps the low 8 bits of the shifted product: i = 0 gives 0, and i = 1 gives 324027,
  // stored as the byte 187.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Repeats the block and cuts the last piece to fit: 512,000,000 bytes are 488 full blocks and a
  // piece of 294,912.
  for (std::size_t left = bytes; left > 0;) {
    const std::size_t piece = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(piece));
    left -= piece;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  // At least one round always runs; text that is not a number reads as 0 and is raised to 1.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  // Decimal megabytes, so the MB/s figures below are simply megabytes divided by seconds.
  const std::size_t bytes = megabytes * 1'000'000;
  const vocira_test::TempDir scratch("vocira-download-bench");
  const fs::path& folder = scratch.path();
  write_body(folder / "source.bin", bytes);

  int status = 0;
  {
    // Created after the source file is written, and stopped at the end of this block, before the
    // scratch folder object is destroyed.
    LoopbackServer server(folder / "source.bin");
    if (!server.running()) {
      std::fprintf(stderr, "cannot start the loopback server\n");
      return 1;
    }
    using clock = std::chrono::steady_clock;
    // The start values lie far above a real measurement, so the first round replaces them.
    double best[2] = {1e9, 1e9};  // wall seconds, [digest off, digest on]
    double best_cpu[2] = {1e9, 1e9};
    // Alternating rounds share the machine's load between both ways.
    for (int round = 0; round < rounds && status == 0; ++round) {
      for (int with_digest = 0; with_digest < 2; ++with_digest) {
        vocira_core::download::Request request;
        request.url = server.url();
        // Both ways write to the same name. Request::resume stays false, so each fetch starts the
        // file over and transfers the whole body.
        request.destination = folder / "model.bin.part";
        request.digest = with_digest == 1 ? std::optional(vocira_core::download::DigestKind::sha256) : std::nullopt;
        const auto start = clock::now();
        const double cpu_start = process_cpu_seconds();
        auto outcome = vocira_core::download::fetch(request);
        const double seconds = std::chrono::duration<double>(clock::now() - start).count();
        best_cpu[with_digest] = std::min(best_cpu[with_digest], process_cpu_seconds() - cpu_start);
        // A transfer that reports success still counts as failed when its size differs, since its
        // time would not be comparable.
        if (!outcome || outcome->bytes != bytes) {
          std::fprintf(stderr, "download failed: %s\n", outcome ? "short body" : outcome.error().c_str());
          // The break leaves only the inner loop; the status ends the outer one and suppresses the
          // figures.
          status = 1;
          break;
        }
        best[with_digest] = std::min(best[with_digest], seconds);
      }
    }
    if (status == 0) {
      // Stays 0 when the system gives no load average.
      double load[1] = {0};
      getloadavg(load, 1);
      std::printf("body: %zu MB to %s, best of %d rounds, load average %.1f\n", megabytes, folder.c_str(), rounds,
                  load[0]);
      std::printf("plain copy:    %.3f s, %.0f MB/s (CPU %.3f s)\n", best[0], megabytes / best[0], best_cpu[0]);
      std::printf("with SHA-256:  %.3f s, %.0f MB/s (CPU %.3f s)\n", best[1], megabytes / best[1], best_cpu[1]);
      // With 0.40 s plain and 0.50 s with the digest this prints 25.0 %. Noise can make it
      // negative when the digest rounds happen to be faster.
      std::printf("digest cost against the plain copy: %.1f %% of the time\n", 100.0 * (best[1] - best[0]) / best[0]);
      // Hashes a body of the same size straight from memory, once and without network or disk, as
      // a reference for the digest's own speed. The block is filled before the clock starts.
      const std::string block(bytes, '\x5a');
      unsigned char sum[EVP_MAX_MD_SIZE];
      unsigned length = 0;
      const auto start = clock::now();
      EVP_Digest(block.data(), block.size(), sum, &length, EVP_sha256(), nullptr);
      const double alone = std::chrono::duration<double>(clock::now() - start).count();
      std::printf("SHA-256 alone: %.3f s, %.0f MB/s\n", alone, megabytes / alone);
    }
  }
  return status;
}
