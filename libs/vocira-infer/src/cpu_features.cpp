/*
 * Works out which instruction-set levels the CPU and the operating system support, as a bit set,
 * and picks the highest one the environment allows. cpu_isa() walks down from cap() to the first
 * level present, while cpu_has() ignores the cap. Both keep their answer in a function-local
 * static, so changing the environment after the first cpu_isa() call has no effect.
 */
#include "cpu_features.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace vocira_infer {
namespace {

// Bit i set: the CPU can run level Isa(i).
using Levels = unsigned;

constexpr Levels level(Isa isa) { return 1u << unsigned(isa); }

#if defined(__x86_64__)
uint64_t xcr0() {
  unsigned lo, hi;
  // xgetbv faults unless the OS has enabled XSAVE, so detect() gets here only after seeing the
  // osxsave bit.
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t(hi) << 32) | lo;
}

Levels detect() {
  Levels levels = level(Isa::Portable);
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return levels;
  const bool fma = c & (1u << 12), osxsave = c & (1u << 27), avx = c & (1u << 28), f16c = c & (1u << 29);
  if (!(fma && osxsave && avx && f16c)) return levels;
  if ((xcr0() & 0x6u) != 0x6u) return levels;  // the OS saves XMM and YMM state
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return levels;
  if (!(b & (1u << 5))) return levels;  // AVX2
  levels |= level(Isa::Avx2);
  const bool avx512 = (b & (1u << 16)) && (b & (1u << 30));  // F and BW
  const bool avx512_vnni = c & (1u << 11);
  unsigned a1 = 0, b1, c1, d1;
  // Tested apart from AVX-512 because a CPU can have either without the other.
  if (__get_cpuid_count(7, 1, &a1, &b1, &c1, &d1) && (a1 & (1u << 4))) levels |= level(Isa::Avx2Vnni);
  if (avx512 && (xcr0() & 0xe6u) == 0xe6u) {  // opmask and ZMM state saved too
    levels |= level(Isa::Avx512);
    if (avx512_vnni) levels |= level(Isa::Avx512Vnni);
  }
  return levels;
}
#else
Levels detect() { return level(Isa::Portable); }
#endif

Isa cap() {
  const char* forced = std::getenv("VOCIRA_INFER_PORTABLE");
  if (forced && forced[0] == '1') return Isa::Portable;
  const char* max = std::getenv("VOCIRA_INFER_MAX_ISA");
  if (!max) return Isa::Avx512Vnni;
  const struct {
    const char* name;
    Isa isa;
  } names[] = {{"portable", Isa::Portable},
               {"avx2", Isa::Avx2},
               {"avx2-vnni", Isa::Avx2Vnni},
               {"avx512", Isa::Avx512},
               {"avx512-vnni", Isa::Avx512Vnni}};
  for (const auto& n : names)
    if (std::strcmp(max, n.name) == 0) return n.isa;
  // An unrecognised name leaves the level uncapped, as if the variable were unset.
  return Isa::Avx512Vnni;
}

}  // namespace

bool cpu_has(Isa isa) {
  static const Levels levels = detect();
  return levels & level(isa);
}

Isa cpu_isa() {
  static const Isa isa = [] {
    const Levels levels = detect();
    // Capped at Avx512Vnni with only Portable and Avx2 present, the walk passes 4, 3 and 2 and
    // stops at 1.
    for (int i = int(cap()); i > 0; --i)
      if (levels & level(Isa(i))) return Isa(i);
    return Isa::Portable;
  }();
  return isa;
}

}  // namespace vocira_infer
