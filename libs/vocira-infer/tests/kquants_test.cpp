#include "vocira/infer/kquants.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cpu_features.hpp"
#include "kquants_kernels.hpp"
#include "vocira/infer/dtype.hpp"
#include "vocira/infer/f16.hpp"

namespace vocira_infer {
namespace {

#if defined(__x86_64__)
// The vector K-format kernels this CPU can run, whatever level cpu_isa() chose.
std::vector<std::pair<const char*, kquants::KFormatKernels>> vector_kformats() {
  std::vector<std::pair<const char*, kquants::KFormatKernels>> sets;
  if (cpu_isa() == Isa::Portable) return sets;
  sets.emplace_back("avx2", kquants::kformats_avx2());
  if (cpu_has(Isa::Avx2Vnni)) sets.emplace_back("avx2-vnni", kquants::kformats_avx2_vnni());
  if (cpu_isa() >= Isa::Avx512) sets.emplace_back("avx512", kquants::kformats_avx512());
  if (cpu_isa() == Isa::Avx512Vnni) sets.emplace_back("avx512-vnni", kquants::kformats_avx512_vnni());
  return sets;
}
#endif

TEST(Bf16, RoundsToNearestEven) {
  const struct {
    uint32_t f32_bits;
    uint16_t bf16;
  } cases[] = {
      {0x3f800000, 0x3f80},  // 1.0
      {0x3f808000, 0x3f80},  // halfway, even stays
      {0x3f818000, 0x3f82},  // halfway, odd rounds up
      {0x3f808001, 0x3f81},  // above halfway
      {0xbf800000, 0xbf80},  // -1.0
      {0x7f7fffff, 0x7f80},  // largest float rounds to infinity
  };
  for (const auto& c : cases) {
    float f;
    std::memcpy(&f, &c.f32_bits, 4);
    EXPECT_EQ(f32_to_bf16(f), c.bf16) << std::hex << c.f32_bits;
  }
  EXPECT_TRUE(std::isnan(bf16_to_f32(f32_to_bf16(std::nanf("")))));
  EXPECT_EQ(bf16_to_f32(0x4049), 3.140625f);
}

// Random blocks with sane scales: every byte random, then d and dmin set.
template <typename Block>
std::vector<Block> random_blocks(int n, std::mt19937& rng) {
  std::vector<Block> blocks(static_cast<size_t>(n));
  auto* bytes = reinterpret_cast<uint8_t*>(blocks.data());
  for (size_t i = 0; i < blocks.size() * sizeof(Block); ++i) bytes[i] = uint8_t(rng());
  std::uniform_real_distribution<float> scale(0.001f, 0.05f);
  for (Block& b : blocks) {
    b.d = f32_to_f16(scale(rng));
    if constexpr (requires { b.dmin; }) b.dmin = f32_to_f16(scale(rng));
  }
  return blocks;
}

TEST(KQuants, Q4KValuesFollowTheLayout) {
  BlockQ4_K b{};
  b.d = f32_to_f16(1.0f);
  b.dmin = f32_to_f16(0.5f);
  b.scales[0] = 2;      // sub-block 0: scale 2
  b.scales[4] = 3;      // sub-block 0: min 3
  b.scales[8] = 0x21;   // sub-block 4: scale 1 | (scales[0] >> 6) << 4, min 2 | ...
  b.scales[0] |= 0x40;  // sub-block 4 scale gains 16
  b.qs[0] = 0x5a;       // value 0: 10, value 32: 5
  b.qs[64] = 0x07;      // value 128 (sub-block 4): 7
  float out[256];
  kquants::q4_k_to_float(&b, out, 256);
  EXPECT_EQ(out[0], 2 * 10 - 0.5f * 3);
  EXPECT_EQ(out[128], (1 + 16) * 7 - 0.5f * 2);
}

TEST(KQuants, DotProductsAgreeWithDequantisedValues) {
  std::mt19937 rng(7);
  constexpr int kBlocks = 6, n = kBlocks * kQK_K;
  std::normal_distribution<float> normal;
  std::vector<float> x(n);
  for (float& v : x) v = normal(rng);
  std::vector<BlockQ8_K> xq(kBlocks);
  kquants::float_to_q8_k(x.data(), xq.data(), n);
  std::vector<float> xd(n);
  kquants::q8_k_to_float(xq.data(), xd.data(), n);
  for (int i = 0; i < n; ++i) ASSERT_NEAR(xd[size_t(i)], x[size_t(i)], std::fabs(xq[size_t(i / 256)].d) * 0.51f);
  for (int b = 0; b < kBlocks; ++b) {
    int sum = 0;
    for (int i = 0; i < 16; ++i) sum += xq[size_t(b)].qs[i];
    EXPECT_EQ(xq[size_t(b)].bsums[0], sum);
  }

  auto check = [&](const char* name, const void* w, ToFloatFn to_float, VecDotFn dot) {
    std::vector<float> wd(n);
    to_float(w, wd.data(), n);
    double expected = 0;
    for (int i = 0; i < n; ++i) expected += double(wd[size_t(i)]) * xd[size_t(i)];
    const double tol = 1e-4 * std::max(1.0, std::fabs(expected));
    EXPECT_NEAR(dot(n, w, xq.data()), expected, tol) << name;
  };
  const auto q4 = random_blocks<BlockQ4_K>(kBlocks, rng);
  const auto q5 = random_blocks<BlockQ5_K>(kBlocks, rng);
  const auto q6 = random_blocks<BlockQ6_K>(kBlocks, rng);
  check("q4_K", q4.data(), kquants::q4_k_to_float, kquants::dot_q4_k_q8_k);
  check("q5_K", q5.data(), kquants::q5_k_to_float, kquants::dot_q5_k_q8_k);
  check("q6_K", q6.data(), kquants::q6_k_to_float, kquants::dot_q6_k_q8_k);
#if defined(__x86_64__)
  for (const auto& [name, k] : vector_kformats()) {
    check((std::string("q4_K ") + name).c_str(), q4.data(), kquants::q4_k_to_float, k.dot_q4_k);
    check((std::string("q5_K ") + name).c_str(), q5.data(), kquants::q5_k_to_float, k.dot_q5_k);
    check((std::string("q6_K ") + name).c_str(), q6.data(), kquants::q6_k_to_float, k.dot_q6_k);
  }
#endif

  std::vector<uint16_t> wb(n + 3), xb(n + 3);  // a length that is not a multiple of 8
  for (size_t i = 0; i < wb.size(); ++i) {
    wb[i] = f32_to_bf16(normal(rng));
    xb[i] = f32_to_bf16(normal(rng));
  }
  double expected = 0;
  for (size_t i = 0; i < wb.size(); ++i) expected += double(bf16_to_f32(wb[i])) * bf16_to_f32(xb[i]);
  EXPECT_NEAR(kquants::dot_bf16(int64_t(wb.size()), wb.data(), xb.data()), expected, 1e-3);
#if defined(__x86_64__)
  if (cpu_isa() != Isa::Portable) {
    EXPECT_NEAR(kquants::dot_bf16_avx2(int64_t(wb.size()), wb.data(), xb.data()), expected, 1e-3);
  }
#endif
}

// The vector quantiser writes the portable one's bytes: on ordinary values,
// on the largest magnitude held twice with both signs (the first one sets the
// scale), on exact halves (rounding to even), on zeros, tiny and huge values.
TEST(KQuants, VectorQuantiserWritesThePortableBytes) {
#if defined(__x86_64__)
  if (cpu_isa() == Isa::Portable) GTEST_SKIP() << "no AVX2 on this CPU";
  std::mt19937 rng(5);
  std::normal_distribution<float> normal;
  auto block = [&](float scale) {
    std::vector<float> v(kQK_K);
    for (float& f : v) f = normal(rng) * scale;
    return v;
  };
  std::vector<std::pair<const char*, std::vector<float>>> cases;
  cases.emplace_back("normal", block(1.0f));
  cases.emplace_back("large", block(1e30f));
  auto tiny = block(1e-40f);  // subnormal values, one large enough for a finite scale
  tiny[9] = 1e-36f;
  cases.emplace_back("subnormal", tiny);
  cases.emplace_back("zeros", std::vector<float>(kQK_K, 0.0f));
  auto both_signs = block(1.0f);
  both_signs[17] = 9.0f;
  both_signs[200] = -9.0f;
  cases.emplace_back("largest twice, + first", both_signs);
  std::swap(both_signs[17], both_signs[200]);
  cases.emplace_back("largest twice, - first", both_signs);
  std::vector<float> halves(kQK_K);
  for (int i = 0; i < kQK_K; ++i) halves[size_t(i)] = float(i % 64 - 32) + 0.5f;
  halves[0] = -127.0f;  // scale 1, so every other value is an exact half
  cases.emplace_back("halves", halves);

  for (const auto& [name, values] : cases) {
    // Each case once as the second block of a row, after an ordinary block.
    std::vector<float> row = block(1.0f);
    row.insert(row.end(), values.begin(), values.end());
    BlockQ8_K portable[2], vector[2];
    std::memset(portable, 0x55, sizeof portable);
    std::memset(vector, 0xaa, sizeof vector);
    kquants::float_to_q8_k(row.data(), portable, 2 * kQK_K);
    kquants::float_to_q8_k_avx2(row.data(), vector, 2 * kQK_K);
    EXPECT_EQ(std::memcmp(portable, vector, sizeof portable), 0) << name;
  }
#else
  GTEST_SKIP() << "x86-64 only";
#endif
}

// Every tile kernel (portable, AVX2, AVX-512 as the CPU allows) gives each
// row bit for bit what the same kernel gives that row alone, on odd row
// counts and on activation rows that are not a multiple of the tile apart.
// The vector kernels add in lanes, so they agree with the portable one up to
// float rounding of the sum, and with each other bit for bit.
// (K-format rows are always 2-byte aligned: GGUF aligns tensor data.)
struct TileCase {
  const char* name;
  DType type;
  TileDotFn portable;
#if defined(__x86_64__)
  TileDotFn kquants::KFormatKernels::*vector;
#endif
};

class TileDot : public ::testing::TestWithParam<TileCase> {};

TEST_P(TileDot, MatchesThePortableProductAndDoesNotDependOnTheTile) {
  const TileCase& c = GetParam();
  std::mt19937 rng(11);
  std::normal_distribution<float> normal;
  const TypeTraits& wt = *type_traits(c.type);
  constexpr int kBlocks = 3, n = kBlocks * kQK_K;
  const size_t w_bytes = *row_bytes(c.type, n);
  std::vector<uint8_t> w(w_bytes);
  for (auto& b : w) b = uint8_t(rng());
  uint8_t* wr = w.data();
  for (int b = 0; b < kBlocks; ++b) {  // sane f16 scales
    const uint16_t d = f32_to_f16(0.01f + 0.01f * float(b)), dmin = f32_to_f16(0.02f);
    uint8_t* block = wr + size_t(b) * wt.block_bytes;
    if (c.type == DType::Q6_K) {
      std::memcpy(block + wt.block_bytes - 2, &d, 2);
    } else {
      std::memcpy(block, &d, 2);
      std::memcpy(block + 2, &dmin, 2);
    }
  }
  std::vector<float> w_values(n), x_values(n);
  wt.to_float(wr, w_values.data(), n);
  const size_t x_row = *row_bytes(DType::Q8_K, n) + 4;  // rows not packed back to back
  for (int rows : {1, 2, 3, 7, 8, 9, 17}) {
    SCOPED_TRACE(std::string(c.name) + " rows " + std::to_string(rows));
    std::vector<uint8_t> x(x_row * size_t(rows));
    std::vector<float> portable(static_cast<size_t>(rows)), bound(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      uint8_t* xr = x.data() + size_t(r) * x_row;
      for (float& v : x_values) v = normal(rng) * (r % 3 == 0 ? 100.0f : 1.0f);
      kquants::float_to_q8_k(x_values.data(), xr, n);
      c.portable(n, wr, xr, 0, 1, &portable[size_t(r)]);
      kquants::q8_k_to_float(xr, x_values.data(), n);
      double magnitude = 0;
      for (int i = 0; i < n; ++i) magnitude += std::fabs(double(w_values[size_t(i)]) * x_values[size_t(i)]);
      bound[size_t(r)] = float(1e-5 * magnitude);
    }
    std::vector<TileDotFn> kernels = {c.portable, wt.tile_dot};
#if defined(__x86_64__)
    for (const auto& vector : vector_kformats()) kernels.push_back(vector.second.*c.vector);
#endif
    std::vector<std::vector<float>> alone(kernels.size(), std::vector<float>(static_cast<size_t>(rows)));
    for (size_t k = 0; k < kernels.size(); ++k) {
      std::vector<float> got(size_t(rows), -1.0f);
      kernels[k](n, wr, x.data(), x_row, rows, got.data());
      for (int r = 0; r < rows; ++r) {
        kernels[k](n, wr, x.data() + size_t(r) * x_row, 0, 1, &alone[k][size_t(r)]);
        ASSERT_EQ(got[size_t(r)], alone[k][size_t(r)]) << "kernel " << k << " row " << r;
        ASSERT_NEAR(got[size_t(r)], portable[size_t(r)], bound[size_t(r)]) << "kernel " << k << " row " << r;
      }
    }
    EXPECT_EQ(alone[0], portable);
    for (size_t k = 3; k < kernels.size(); ++k) EXPECT_EQ(alone[2], alone[k]) << "vector kernels 0 and " << k - 2;
    EXPECT_EQ(wt.vec_dot(n, wr, x.data()), alone[1][0]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    KFormats, TileDot,
#if defined(__x86_64__)
    ::testing::Values(TileCase{"q4_K", DType::Q4_K, kquants::tile_q4_k_q8_k, &kquants::KFormatKernels::tile_q4_k},
                      TileCase{"q5_K", DType::Q5_K, kquants::tile_q5_k_q8_k, &kquants::KFormatKernels::tile_q5_k},
                      TileCase{"q6_K", DType::Q6_K, kquants::tile_q6_k_q8_k, &kquants::KFormatKernels::tile_q6_k}),
#else
    ::testing::Values(TileCase{"q4_K", DType::Q4_K, kquants::tile_q4_k_q8_k},
                      TileCase{"q5_K", DType::Q5_K, kquants::tile_q5_k_q8_k},
                      TileCase{"q6_K", DType::Q6_K, kquants::tile_q6_k_q8_k}),
#endif
    [](const auto& info) { return std::string(info.param.name); });

TEST(KQuants, TraitsCoverEveryFileType) {
  for (int32_t id : {0, 1, 8, 12, 13, 14, 30}) EXPECT_TRUE(type_traits(id)) << id;
  EXPECT_FALSE(type_traits(16));
  EXPECT_FALSE(type_traits(31));
  EXPECT_EQ(*row_bytes(12, 512), 288u);
  EXPECT_EQ(*row_bytes(14, 256), 210u);
  EXPECT_EQ(*row_bytes(30, 3), 6u);
  EXPECT_FALSE(row_bytes(13, 100));
}

}  // namespace
}  // namespace vocira_infer
