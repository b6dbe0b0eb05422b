// The instruction set this CPU's kernels use, detected once. Only the
// kernel table (type_table.cpp) acts on it.
#pragma once

namespace vocira_infer {

// Ordered: each level has what the one before it has, except that
// Avx2Vnni's AVX-VNNI is not part of Avx512.
enum class Isa {
  Portable,
  Avx2,        // AVX2 with FMA and F16C, the OS saving the YMM registers
  Avx2Vnni,    // AVX-VNNI on top
  Avx512,      // AVX-512 F and BW on top of Avx2, the OS saving the ZMM registers
  Avx512Vnni,  // AVX-512 VNNI on top
};

// VOCIRA_INFER_PORTABLE=1 forces Portable; VOCIRA_INFER_MAX_ISA (portable,
// avx2, avx2-vnni, avx512 or avx512-vnni) caps the level at the best one the
// CPU has up to the named one (for tests and comparisons).
Isa cpu_isa();

// Whether this CPU can run `isa`, whatever the cap (for tests of every level).
bool cpu_has(Isa isa);

}  // namespace vocira_infer
