// The entry points of one instruction set's K-format tiles, written once for
// every set. Tiles provides the kernels of a group of kN activation rows:
//   template <typename Block, bool kFifthBit, int kN>
//   static void k(int64_t n, const Block* w, const uint8_t* x, size_t x_stride, float* out);  // Q4_K, Q5_K
//   template <int kN>
//   static void q6(int64_t n, const BlockQ6_K* w, const uint8_t* x, size_t x_stride, float* out);
// A dot product is the group of one row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kquants_kernels.hpp"
#include "row_groups.hpp"
#include "vocira/infer/kquants.hpp"

namespace vocira_infer::kquants {

template <typename Tiles, typename Block, bool kFifthBit>
void tile_k_rows(int64_t n, const void* w, const void* x, size_t x_stride, int n_x, float* out) {
  for_row_groups(n_x, [&](auto rows, int r) {
    Tiles::template k<Block, kFifthBit, rows()>(
        n, static_cast<const Block*>(w), static_cast<const uint8_t*>(x) + size_t(r) * x_stride, x_stride, out + r);
  });
}

template <typename Tiles, typename Block, bool kFifthBit>
float dot_k(int64_t n, const void* w, const void* x) {
  float out;
  Tiles::template k<Block, kFifthBit, 1>(n, static_cast<const Block*>(w), static_cast<const uint8_t*>(x), 0, &out);
  return out;
}

template <typename Tiles>
void tile_q6_rows(int64_t n, const void* w, const void* x, size_t x_stride, int n_x, float* out) {
  for_row_groups(n_x, [&](auto rows, int r) {
    Tiles::template q6<rows()>(n, static_cast<const BlockQ6_K*>(w),
                               static_cast<const uint8_t*>(x) + size_t(r) * x_stride, x_stride, out + r);
  });
}

template <typename Tiles>
float dot_q6(int64_t n, const void* w, const void* x) {
  float out;
  Tiles::template q6<1>(n, static_cast<const BlockQ6_K*>(w), static_cast<const uint8_t*>(x), 0, &out);
  return out;
}

template <typename Tiles>
KFormatKernels kformat_entries() {
  return {dot_k<Tiles, BlockQ4_K, false>,       dot_k<Tiles, BlockQ5_K, true>,       dot_q6<Tiles>,
          tile_k_rows<Tiles, BlockQ4_K, false>, tile_k_rows<Tiles, BlockQ5_K, true>, tile_q6_rows<Tiles>};
}

}  // namespace vocira_infer::kquants
