#include "cpu_features.hpp"

#include <cstdlib>

namespace vocira_infer {

bool cpu_has_avx2_fma_f16c() {
#if defined(__x86_64__)
  // VOCIRA_INFER_PORTABLE=1 forces the portable kernels (for tests and comparisons).
  static const bool has = [] {
    const char* forced = std::getenv("VOCIRA_INFER_PORTABLE");
    if (forced && forced[0] == '1') return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
           __builtin_cpu_supports("f16c");
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace vocira_infer
