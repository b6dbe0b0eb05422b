#include "cpu_features.hpp"

#include <cstdint>
#include <cstdlib>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace vocira_infer {

#if defined(__x86_64__)
namespace {

uint64_t xcr0() {
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t(hi) << 32) | lo;
}

Isa detect() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return Isa::Portable;
  const bool fma = c & (1u << 12), osxsave = c & (1u << 27), avx = c & (1u << 28), f16c = c & (1u << 29);
  if (!(fma && osxsave && avx && f16c)) return Isa::Portable;
  if ((xcr0() & 0x6u) != 0x6u) return Isa::Portable;  // the OS saves XMM and YMM state
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return Isa::Portable;
  if (!(b & (1u << 5))) return Isa::Portable;                   // AVX2
  const bool avx512 = (b & (1u << 16)) && (b & (1u << 30));     // F and BW
  if (avx512 && (xcr0() & 0xe6u) == 0xe6u) return Isa::Avx512;  // opmask and ZMM state saved too
  return Isa::Avx2;
}

}  // namespace
#endif

Isa cpu_isa() {
  static const Isa isa = [] {
    const char* forced = std::getenv("VOCIRA_INFER_PORTABLE");
    if (forced && forced[0] == '1') return Isa::Portable;
#if defined(__x86_64__)
    return detect();
#else
    return Isa::Portable;
#endif
  }();
  return isa;
}

}  // namespace vocira_infer
