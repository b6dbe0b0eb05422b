// The one place that chooses kernels for this CPU: the per-format table and
// the KernelSet, both filled once from cpu_isa().
#include <array>
#include <limits>

#include "blocks.hpp"
#include "cpu_features.hpp"
#include "dispatch.hpp"
#include "kernels.hpp"
#include "kquants_kernels.hpp"
#include "vocira/infer/dtype.hpp"
#include "vocira/infer/kquants.hpp"
#include "vocira/infer/tensor.hpp"

namespace vocira_infer {
namespace {

using namespace kernels;
using namespace kquants;

// One more than the highest id filled in, 30. Ids in the gaps, such as 4 and 5, keep a null name,
// which type_traits takes as unknown.
constexpr size_t kTypeIds = 31;

struct Tables {
  std::array<TypeTraits, kTypeIds> types{};
  KernelSet set{};
};

// Fills every supported entry, so the later steps need only replace the functions they have faster
// versions of. It has to run first, because it assigns whole entries and the whole KernelSet.
void fill_portable(Tables& t) {
  auto& e = t.types;
  e[0] = {"f32", 1, 4, f32_to_float, float_to_f32, DType::F32, dot_f32};
  e[1] = {"f16", 1, 2, f16_to_float, float_to_f16, DType::F16, dot_f16};
  // A null from_float marks a format that activations cannot be converted into; its products read
  // the format named after it instead.
  e[2] = {"q4_0", kQK, sizeof(BlockQ4_0), q4_0_to_float, nullptr, DType::Q8_0, dot_q4_0_q8_0};
  e[3] = {"q4_1", kQK, sizeof(BlockQ4_1), q4_1_to_float, nullptr, DType::Q8_1, dot_q4_1_q8_1};
  e[6] = {"q5_0", kQK, sizeof(BlockQ5_0), q5_0_to_float, nullptr, DType::Q8_0, dot_q5_0_q8_0};
  e[7] = {"q5_1", kQK, sizeof(BlockQ5_1), q5_1_to_float, nullptr, DType::Q8_1, dot_q5_1_q8_1};
  e[8] = {"q8_0", kQK, sizeof(BlockQ8_0), q8_0_to_float, float_to_q8_0, DType::Q8_0, dot_q8_0_q8_0};
  // Has no dot product of its own: it serves as the activation side of q4_1 and q5_1.
  e[9] = {"q8_1", kQK, sizeof(BlockQ8_1), q8_1_to_float, float_to_q8_1, DType::Q8_1, nullptr};
  // The K formats also get a tile kernel, which lets matmul take several activation rows per call.
  e[12] = {"q4_K", kQK_K, sizeof(BlockQ4_K), q4_k_to_float, nullptr, DType::Q8_K, dot_q4_k_q8_k, tile_q4_k_q8_k};
  e[13] = {"q5_K", kQK_K, sizeof(BlockQ5_K), q5_k_to_float, nullptr, DType::Q8_K, dot_q5_k_q8_k, tile_q5_k_q8_k};
  e[14] = {"q6_K", kQK_K, sizeof(BlockQ6_K), q6_k_to_float, nullptr, DType::Q8_K, dot_q6_k_q8_k, tile_q6_k_q8_k};
  e[15] = {"q8_K", kQK_K, sizeof(BlockQ8_K), q8_k_to_float, float_to_q8_k, DType::Q8_K, nullptr};
  e[30] = {"bf16", 1, 2, bf16_to_float, float_to_bf16, DType::BF16, dot_bf16};
  t.set = {gemm_kernel_portable,    kernels::dot4_f16_f32, kernels::dots_f16, kernels::f16_to_f32_row,
           kernels::f32_to_f16_row, kernels::round_to_f16, dot_f32_f32,       axpy_f32,
           kernels::softmax};
}

#if defined(__x86_64__)
// Replaces the dot and tile kernels of a format together, so one-row and many-row products come
// from the same kernel family.
void set_kformats(Tables& t, const KFormatKernels& k) {
  auto& e = t.types;
  e[12].vec_dot = k.dot_q4_k;
  e[12].tile_dot = k.tile_q4_k;
  e[13].vec_dot = k.dot_q5_k;
  e[13].tile_dot = k.tile_q5_k;
  e[14].vec_dot = k.dot_q6_k;
  e[14].tile_dot = k.tile_q6_k;
}

// Overrides single fields and leaves the rest portable, such as the to_float of the quantised
// formats.
void fill_avx2(Tables& t, Isa isa) {
  auto& e = t.types;
  e[0].vec_dot = dot_f32_avx2;
  e[1].vec_dot = dot_f16_avx2;
  e[1].to_float = f16_to_float_f16c;
  e[1].from_float = float_to_f16_f16c;
  e[2].vec_dot = dot_q4_0_q8_0_avx2;
  e[3].vec_dot = dot_q4_1_q8_1_avx2;
  e[6].vec_dot = dot_q5_0_q8_0_avx2;
  e[7].vec_dot = dot_q5_1_q8_1_avx2;
  e[8].vec_dot = dot_q8_0_q8_0_avx2;
  e[8].from_float = float_to_q8_0_avx2;
  e[9].from_float = float_to_q8_1_avx2;
  // An AVX-512 CPU gets the plain AVX2 set here, which fill_avx512 then replaces.
  set_kformats(t, isa == Isa::Avx2Vnni ? kformats_avx2_vnni() : kformats_avx2());
  e[15].from_float = float_to_q8_k_avx2;
  e[30].vec_dot = dot_bf16_avx2;
  t.set = {gemm_kernel_avx2,  dot4_f16_f32_avx2, dots_f16_avx2, f16_to_f32_row_f16c, f32_to_f16_row_f16c,
           round_to_f16_f16c, dot_f32_f32_avx2,  axpy_f32_avx2, softmax_avx2};
}

// Runs on top of fill_avx2: only the K-format products and the gemm kernel change, and the other
// AVX2 choices stay.
void fill_avx512(Tables& t, Isa isa) {
  set_kformats(t, isa == Isa::Avx512Vnni ? kformats_avx512_vnni() : kformats_avx512());
  t.set.gemm = gemm_kernel_avx512;
}
#endif

// The table is filled once, on first use, and is constant from then on, so references and pointers
// into it can be kept.
const Tables& tables() {
  static const Tables t = [] {
    Tables t;
    fill_portable(t);
#if defined(__x86_64__)
    const Isa isa = cpu_isa();
    // The comparisons rely on the order of Isa: both AVX-512 levels must rank above the AVX2 ones,
    // so that such a CPU passes both tests.
    if (isa >= Isa::Avx2) fill_avx2(t, isa);
    if (isa >= Isa::Avx512) fill_avx512(t, isa);
#endif
    return t;
  }();
  return t;
}

}  // namespace

const KernelSet& kernel_set() { return tables().set; }

const char* isa_name() {
  switch (cpu_isa()) {
    case Isa::Avx2: return "avx2";
    case Isa::Avx2Vnni: return "avx2-vnni";
    case Isa::Avx512: return "avx512";
    case Isa::Avx512Vnni: return "avx512-vnni";
    default: return "portable";
  }
}

const TypeTraits* type_traits(int32_t type_id) {
  // The sign is tested first, since a negative id cast to size_t would turn into a huge index.
  if (type_id < 0 || size_t(type_id) >= kTypeIds) return nullptr;
  const TypeTraits& e = tables().types[size_t(type_id)];
  return e.name ? &e : nullptr;
}

// Gives no value for an unknown type, a negative n or a partial block. For f16, n = 10 makes 10
// blocks of 2 bytes, so 20.
std::optional<size_t> row_bytes(int32_t type_id, int64_t n) {
  const TypeTraits* traits = type_traits(type_id);
  if (!traits || n < 0 || n % traits->block_size != 0) return std::nullopt;
  const uint64_t blocks = uint64_t(n / traits->block_size);
  if (blocks > std::numeric_limits<size_t>::max() / traits->block_bytes) return std::nullopt;
  return size_t(blocks) * traits->block_bytes;
}

// The type must be one that type_traits knows, because its result is used directly.
void row_to_float(const Tensor& t, int64_t row, float* out) { type_traits(t.type)->to_float(t.row(row), out, t.ne[0]); }

}  // namespace vocira_infer
