// Element and block formats of weights and activations, numbered as ggml
// numbers them (so file readers can map a stored type id directly).
//
// Every format is described by one TypeTraits entry: its block geometry and
// the kernels that work on it. Adding a format means adding an entry (see
// src/type_table.cpp) whose kernels live in their own source file.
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
};

// Converts n values (n a multiple of block_size) from this format to float.
using ToFloatFn = void (*)(const void* src, float* dst, int64_t n);
// Converts n floats into this format (only for formats that activations take).
using FromFloatFn = void (*)(const float* src, void* dst, int64_t n);
// Dot product of n values: a weight row in this format with an activation
// row already converted to the entry's vec_dot_type.
using VecDotFn = float (*)(int64_t n, const void* weights, const void* activations);

struct TypeTraits {
  const char* name = nullptr;
  int64_t block_size = 1;   // elements per block
  size_t block_bytes = 0;   // bytes per block
  ToFloatFn to_float = nullptr;
  FromFloatFn from_float = nullptr;
  DType vec_dot_type = DType::F32;
  VecDotFn vec_dot = nullptr;
};

// The entry for a type id, or nullptr for ids this library does not know.
// The kernels in the entries use the best instruction set the CPU offers
// (AVX2/FMA/F16C when present), chosen once at first use.
const TypeTraits* type_traits(int32_t type_id);
inline const TypeTraits* type_traits(DType type) { return type_traits(static_cast<int32_t>(type)); }

// Bytes of n elements of the type, or nothing when n is negative, not a
// whole number of blocks, or the size overflows.
std::optional<size_t> row_bytes(DType type, int64_t n);

}  // namespace vocira_infer
