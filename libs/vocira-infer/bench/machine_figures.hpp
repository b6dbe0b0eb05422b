// Figures of the machine a runtime benchmark runs on, printed beside the
// model's own: peak memory and the bandwidth of a plain copy loop.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vocira/infer/thread_pool.hpp"

namespace vocira_bench {

inline double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

// Bytes a copy loop moves per second (read plus written), best of three.
inline double copy_bandwidth_gbs(int threads) {
  constexpr size_t kBytes = size_t(64) << 20;  // twice the last-level cache or more
  std::vector<char> from(kBytes, 1), to(kBytes, 0);
  vocira_infer::ThreadPool pool(threads);
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    const auto t = std::chrono::steady_clock::now();
    pool.parallel_for(int64_t(kBytes >> 20), threads, [&](int64_t begin, int64_t end) {
      std::memcpy(to.data() + (begin << 20), from.data() + (begin << 20), size_t(end - begin) << 20);
    });
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    best = std::max(best, 2.0 * double(kBytes) / s / 1e9);
  }
  return best;
}

}  // namespace vocira_bench
