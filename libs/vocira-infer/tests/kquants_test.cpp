#include "vocira/infer/kquants.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "cpu_features.hpp"
#include "kquants_kernels.hpp"
#include "vocira/infer/f16.hpp"

namespace vocira_infer {
namespace {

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
  b.scales[0] = 2;         // sub-block 0: scale 2
  b.scales[4] = 3;         // sub-block 0: min 3
  b.scales[8] = 0x21;      // sub-block 4: scale 1 | (scales[0] >> 6) << 4, min 2 | ...
  b.scales[0] |= 0x40;     // sub-block 4 scale gains 16
  b.qs[0] = 0x5a;          // value 0: 10, value 32: 5
  b.qs[64] = 0x07;         // value 128 (sub-block 4): 7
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
  if (cpu_has_avx2_fma_f16c()) {
    check("q4_K avx2", q4.data(), kquants::q4_k_to_float, kquants::dot_q4_k_q8_k_avx2);
    check("q5_K avx2", q5.data(), kquants::q5_k_to_float, kquants::dot_q5_k_q8_k_avx2);
    check("q6_K avx2", q6.data(), kquants::q6_k_to_float, kquants::dot_q6_k_q8_k_avx2);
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
  if (cpu_has_avx2_fma_f16c()) {
    EXPECT_NEAR(kquants::dot_bf16_avx2(int64_t(wb.size()), wb.data(), xb.data()), expected, 1e-3);
  }
#endif
}

TEST(KQuants, TraitsCoverEveryFileType) {
  for (int32_t id : {0, 1, 8, 12, 13, 14, 30}) EXPECT_TRUE(gguf_type_traits(id)) << id;
  EXPECT_FALSE(gguf_type_traits(16));
  EXPECT_EQ(*gguf_row_bytes(12, 512), 288u);
  EXPECT_EQ(*gguf_row_bytes(14, 256), 210u);
  EXPECT_EQ(*gguf_row_bytes(30, 3), 6u);
  EXPECT_FALSE(gguf_row_bytes(13, 100));
}

}  // namespace
}  // namespace vocira_infer
