// Download throughput from the loopback model host with SHA-256 on, and the
// share of that time the digest alone takes.
//   vocira_download_bench [megabytes]

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tests/support/model_host.hpp"
#include "vocira/core/download.hpp"

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::size_t bytes = megabytes * 1'000'000;
  vocira_test::ModelHost host;
  if (!host.running()) {
    std::fprintf(stderr, "cannot start the loopback model host\n");
    return 1;
  }
  const auto file = std::filesystem::temp_directory_path() / "vocira-download-bench.part";
  vocira_core::download::Request request;
  request.url = host.base() + "/ok/" + std::to_string(bytes);
  request.destination = file;

  using clock = std::chrono::steady_clock;
  double best_fetch = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = clock::now();
    auto outcome = vocira_core::download::fetch(request);
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    if (!outcome || outcome->bytes != bytes) {
      std::fprintf(stderr, "download failed\n");
      return 1;
    }
    best_fetch = std::min(best_fetch, seconds);
  }
  std::filesystem::remove(file);

  std::string data(bytes, '\x5a');
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  const auto start = clock::now();
  EVP_Digest(data.data(), data.size(), sum, &length, EVP_sha256(), nullptr);
  const double digest_seconds = std::chrono::duration<double>(clock::now() - start).count();

  std::printf("body: %zu MB\n", megabytes);
  std::printf("download with SHA-256: %.3f s, %.0f MB/s\n", best_fetch, megabytes / best_fetch);
  std::printf("SHA-256 alone: %.3f s, %.0f MB/s\n", digest_seconds, megabytes / digest_seconds);
  std::printf("digest share of the download: %.1f %%\n", 100.0 * digest_seconds / best_fetch);
  return 0;
}
