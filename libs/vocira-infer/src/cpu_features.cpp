#include "cpu_features.hpp"

#include <cstdlib>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace vocira_infer {

#if defined(__x86_64__)
namespace {

bool detect() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool fma = c & (1u << 12), osxsave = c & (1u << 27), avx = c & (1u << 28), f16c = c & (1u << 29);
  if (!(fma && osxsave && avx && f16c)) return false;
  unsigned xcr0_lo, xcr0_hi;
  __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  if ((xcr0_lo & 0x6u) != 0x6u) return false;  // the OS saves XMM and YMM state
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return b & (1u << 5);  // AVX2
}

bool detect_avx512f() {
  if (!detect()) return false;
  unsigned a, b, c, d;
  unsigned xcr0_lo, xcr0_hi;
  __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  if ((xcr0_lo & 0xe6u) != 0xe6u) return false;  // opmask and ZMM state saved too
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return b & (1u << 16);
}

}  // namespace
#endif

bool cpu_has_avx512f() {
#if defined(__x86_64__)
  static const bool has = cpu_has_avx2_fma_f16c() && detect_avx512f();
  return has;
#else
  return false;
#endif
}

bool cpu_has_avx2_fma_f16c() {
#if defined(__x86_64__)
  // VOCIRA_INFER_PORTABLE=1 forces the portable kernels (for tests and comparisons).
  static const bool has = [] {
    const char* forced = std::getenv("VOCIRA_INFER_PORTABLE");
    if (forced && forced[0] == '1') return false;
    return detect();
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace vocira_infer
