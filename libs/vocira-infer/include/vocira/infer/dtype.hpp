// Element and block formats of weights and activations, numbered as ggml
// numbers them (so file readers can map a stored type id directly).
//
// Every format is described by one TypeTraits entry, found by type id in one
// table: its block geometry and the kernels that work on it. The kernels are
// those of the instruction set chosen once for this CPU (see isa.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vocira_infer {

enum class DType : int32_t {
  F32 = 0,
  F16 = 1,
  Q4_0 = 2,
  Q4_1 = 3,
  Q5_0 = 6,
  Q5_1 = 7,
  Q8_0 = 8,
  Q8_1 = 9,  // activation format for products with q4_1/q5_1 weights
  Q4_K = 12,
  Q5_K = 13,
  Q6_K = 14,
  Q8_K = 15,  // activation format for products with the K formats
  BF16 = 30,
};

// Converts n values (n a multiple of block_size) from this format to float.
using ToFloatFn = void (*)(const void* src, float* dst, int64_t n);
// Converts n floats into this format (only for formats that activations take).
using FromFloatFn = void (*)(const float* src, void* dst, int64_t n);
// Dot product of n values: a weight row in this format with an activation
// row already converted to the entry's vec_dot_type.
using VecDotFn = float (*)(int64_t n, const void* weights, const void* activations);
// Products of one weight row with n_x activation rows (x_stride bytes
// apart, in vec_dot_type): out[i] = vec_dot(n, w, x + i * x_stride), bit for
// bit, with each weight block decoded once for all the rows.
using TileDotFn = void (*)(int64_t n, const void* weights, const void* activations, size_t x_stride, int n_x,
                           float* out);

struct TypeTraits {
  const char* name = nullptr;
  int64_t block_size = 1;  // elements per block
  size_t block_bytes = 0;  // bytes per block
  ToFloatFn to_float = nullptr;
  FromFloatFn from_float = nullptr;
  DType vec_dot_type = DType::F32;
  VecDotFn vec_dot = nullptr;
  TileDotFn tile_dot = nullptr;  // only where it beats repeated vec_dot
};

// The instruction set the kernels were chosen for: "portable", "avx2",
// "avx2-vnni", "avx512" or "avx512-vnni" (for benchmark reports).
const char* isa_name();

// The entry for a type id, or nullptr for ids this library does not know.
const TypeTraits* type_traits(int32_t type_id);
inline const TypeTraits* type_traits(DType type) { return type_traits(static_cast<int32_t>(type)); }

// Bytes of n elements of the type, or nothing when the type is unknown, n is
// negative or not a whole number of blocks, or the size overflows.
std::optional<size_t> row_bytes(int32_t type_id, int64_t n);
inline std::optional<size_t> row_bytes(DType type, int64_t n) { return row_bytes(static_cast<int32_t>(type), n); }

}  // namespace vocira_infer
