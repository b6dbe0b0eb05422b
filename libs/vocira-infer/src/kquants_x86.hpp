// Helpers shared by the AVX2 and AVX-512 K-format kernels. They need only
// the x86-64 baseline (SSE2), so they inline into either instruction set.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vocira_infer::kquants {

// The eight scales (bytes 0..7) and minimums (bytes 8..15) of a Q4_K or
// Q5_K block, unpacked in registers.
inline __m128i scales_mins(const uint8_t* scales) {
  uint32_t w[3];
  std::memcpy(w, scales, 12);
  const uint32_t six = 0x3f3f3f3f, four = 0x0f0f0f0f, two = 0x03030303;
  return _mm_setr_epi32(int(w[0] & six), int((w[2] & four) | (((w[0] >> 6) & two) << 4)), int(w[1] & six),
                        int(((w[2] >> 4) & four) | (((w[1] >> 6) & two) << 4)));
}

// Asks for the weights some blocks ahead: in a one-row product the hardware
// prefetcher alone leaves one thread well short of the memory bandwidth.
template <typename Block>
inline void prefetch_ahead(const Block& blk) {
  constexpr size_t kAhead = 2048;
  const char* p = reinterpret_cast<const char*>(&blk) + kAhead;
  for (size_t line = 0; line < sizeof(Block); line += 64) _mm_prefetch(p + line, _MM_HINT_T0);
}

}  // namespace vocira_infer::kquants

#endif
