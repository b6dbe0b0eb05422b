// The instruction set this CPU's kernels use, detected once. Only the
// kernel table (type_table.cpp) acts on it.
#pragma once

namespace vocira_infer {

enum class Isa {
  Portable,
  Avx2,    // AVX2 with FMA and F16C, the OS saving the YMM registers
  Avx512,  // AVX-512 F and BW on top, the OS saving the ZMM registers
};

// VOCIRA_INFER_PORTABLE=1 forces Portable (for tests and comparisons).
Isa cpu_isa();

}  // namespace vocira_infer
