// Which SIMD kernels this CPU can run, detected once.
#pragma once

namespace vocira_infer {

// AVX2 with FMA and F16C, and the OS saving the YMM registers.
bool cpu_has_avx2_fma_f16c();

// AVX-512F on top of the above, with the OS saving the ZMM registers.
bool cpu_has_avx512f();

}  // namespace vocira_infer
