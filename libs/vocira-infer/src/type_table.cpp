#include <limits>

#include "blocks.hpp"
#include "cpu_features.hpp"
#include "kernels.hpp"
#include "vocira/infer/dtype.hpp"

namespace vocira_infer {
namespace {

using namespace kernels;

struct Table {
  TypeTraits f32, f16, q4_0, q4_1, q5_0, q5_1, q8_0, q8_1;
};

Table make_table() {
  Table t;
  t.f32 = {"f32", 1, 4, f32_to_float, float_to_f32, DType::F32, dot_f32};
  t.f16 = {"f16", 1, 2, f16_to_float, float_to_f16, DType::F16, dot_f16};
  t.q4_0 = {"q4_0", kQK, sizeof(BlockQ4_0), q4_0_to_float, nullptr, DType::Q8_0, dot_q4_0_q8_0};
  t.q4_1 = {"q4_1", kQK, sizeof(BlockQ4_1), q4_1_to_float, nullptr, DType::Q8_1, dot_q4_1_q8_1};
  t.q5_0 = {"q5_0", kQK, sizeof(BlockQ5_0), q5_0_to_float, nullptr, DType::Q8_0, dot_q5_0_q8_0};
  t.q5_1 = {"q5_1", kQK, sizeof(BlockQ5_1), q5_1_to_float, nullptr, DType::Q8_1, dot_q5_1_q8_1};
  t.q8_0 = {"q8_0", kQK, sizeof(BlockQ8_0), q8_0_to_float, float_to_q8_0, DType::Q8_0, dot_q8_0_q8_0};
  t.q8_1 = {"q8_1", kQK, sizeof(BlockQ8_1), q8_1_to_float, float_to_q8_1, DType::Q8_1, nullptr};
#if defined(__x86_64__)
  // The AVX2 kernels are compiled for x86-64 only.
  if (cpu_has_avx2_fma_f16c()) {
    t.f32.vec_dot = dot_f32_avx2;
    t.f16.vec_dot = dot_f16_avx2;
    t.q4_0.vec_dot = dot_q4_0_q8_0_avx2;
    t.q4_1.vec_dot = dot_q4_1_q8_1_avx2;
    t.q5_0.vec_dot = dot_q5_0_q8_0_avx2;
    t.q5_1.vec_dot = dot_q5_1_q8_1_avx2;
    t.q8_0.vec_dot = dot_q8_0_q8_0_avx2;
    t.q8_0.from_float = float_to_q8_0_avx2;
    t.q8_1.from_float = float_to_q8_1_avx2;
  }
#endif
  return t;
}

}  // namespace

const TypeTraits* type_traits(int32_t type_id) {
  static const Table table = make_table();
  switch (static_cast<DType>(type_id)) {
    case DType::F32: return &table.f32;
    case DType::F16: return &table.f16;
    case DType::Q4_0: return &table.q4_0;
    case DType::Q4_1: return &table.q4_1;
    case DType::Q5_0: return &table.q5_0;
    case DType::Q5_1: return &table.q5_1;
    case DType::Q8_0: return &table.q8_0;
    case DType::Q8_1: return &table.q8_1;
  }
  return nullptr;
}

std::optional<size_t> row_bytes(DType type, int64_t n) {
  const TypeTraits* traits = type_traits(type);
  if (!traits || n < 0 || n % traits->block_size != 0) return std::nullopt;
  const uint64_t blocks = uint64_t(n / traits->block_size);
  if (blocks > std::numeric_limits<size_t>::max() / traits->block_bytes) return std::nullopt;
  return size_t(blocks) * traits->block_bytes;
}

}  // namespace vocira_infer
