#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "blocks.hpp"
#include "cpu_features.hpp"
#include "dispatch.hpp"
#include "kernels.hpp"
#include "vocira/infer/dtype.hpp"
#include "vocira/infer/f16.hpp"

namespace vocira_infer {
namespace {

// Random weight rows of any format: random bytes with sane f16 scales.
std::vector<uint8_t> random_row(DType type, int64_t n, std::mt19937& rng) {
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  const TypeTraits* t = type_traits(type);
  std::vector<uint8_t> row(*row_bytes(type, n) + 1);  // +1: tests an unaligned start below
  if (type == DType::F32 || type == DType::F16) {
    std::vector<float> values(static_cast<size_t>(n));
    for (auto& v : values) v = uni(rng);
    t->from_float(values.data(), row.data(), n);
    return row;
  }
  for (auto& b : row) b = uint8_t(rng());
  const int64_t n_blocks = n / t->block_size;
  for (int64_t b = 0; b < n_blocks; ++b) {
    uint8_t* block = row.data() + size_t(b) * t->block_bytes;
    const uint16_t d = f32_to_f16(0.01f + 0.1f * std::fabs(uni(rng)));
    const uint16_t m = f32_to_f16(0.2f * uni(rng));
    std::memcpy(block, &d, 2);
    if (type == DType::Q4_1 || type == DType::Q5_1) std::memcpy(block + 2, &m, 2);
  }
  return row;
}

struct DotCase {
  DType weight;
  VecDotFn portable;
};

class VecDot : public ::testing::TestWithParam<DotCase> {};

// The product of a weight row with activations must equal, within float
// rounding, the product of the dequantised weights with the activations as
// the activation format rounds them; the SIMD and portable kernels must agree.
TEST_P(VecDot, MatchesDequantisedProduct) {
  const DotCase c = GetParam();
  std::mt19937 rng(7);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const TypeTraits* wt = type_traits(c.weight);
  const TypeTraits* xt = type_traits(wt->vec_dot_type);
  for (int64_t n : {32, 64, 96, 512, 1280}) {
    auto w_storage = random_row(c.weight, n, rng);
    // Weights start one byte in: rows inside a legacy file are not aligned.
    std::memmove(w_storage.data() + 1, w_storage.data(), w_storage.size() - 1);
    const uint8_t* w = w_storage.data() + 1;
    std::vector<float> x(static_cast<size_t>(n));
    for (auto& v : x) v = normal(rng);
    std::vector<uint8_t> xq(*row_bytes(wt->vec_dot_type, n));
    xt->from_float(x.data(), xq.data(), n);

    std::vector<float> wf(static_cast<size_t>(n)), xf(static_cast<size_t>(n));
    wt->to_float(w, wf.data(), n);
    xt->to_float(xq.data(), xf.data(), n);
    double expected = 0.0, magnitude = 0.0;
    for (int64_t i = 0; i < n; ++i) {
      expected += double(wf[size_t(i)]) * xf[size_t(i)];
      magnitude += std::fabs(double(wf[size_t(i)]) * xf[size_t(i)]);
    }
    // q4_1/q5_1 use the f16-rounded block sum of the activations.
    const double tol = 1e-5 * magnitude + (wt->vec_dot_type == DType::Q8_1 ? 2e-3 * magnitude : 0.0);
    EXPECT_NEAR(c.portable(n, w, xq.data()), expected, tol) << wt->name << " n=" << n;
    EXPECT_NEAR(wt->vec_dot(n, w, xq.data()), expected, tol) << wt->name << " n=" << n;
  }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, VecDot,
                         ::testing::Values(DotCase{DType::F32, kernels::dot_f32}, DotCase{DType::F16, kernels::dot_f16},
                                           DotCase{DType::Q4_0, kernels::dot_q4_0_q8_0},
                                           DotCase{DType::Q4_1, kernels::dot_q4_1_q8_1},
                                           DotCase{DType::Q5_0, kernels::dot_q5_0_q8_0},
                                           DotCase{DType::Q5_1, kernels::dot_q5_1_q8_1},
                                           DotCase{DType::Q8_0, kernels::dot_q8_0_q8_0}),
                         [](const auto& info) { return std::string(type_traits(info.param.weight)->name); });

// Many f16 rows against one row, as attention reads its keys and values:
// every row gives the bits of the f16 vec_dot of this CPU, and of the
// portable one in the portable kernel, on lengths with and without a tail.
TEST(DotsF16, EachRowEqualsTheVecDot) {
  std::mt19937 rng(3);
  std::normal_distribution<float> normal;
  const TypeTraits& f16 = *type_traits(DType::F16);
  for (int64_t n : {64, 37, 1500}) {
    constexpr int64_t kRows = 5, kStride = 1536;
    std::vector<uint16_t> rows(size_t(kRows * kStride)), x16(static_cast<size_t>(n));
    for (auto& h : rows) h = f32_to_f16(normal(rng));
    for (auto& h : x16) h = f32_to_f16(normal(rng));
    std::vector<float> x(static_cast<size_t>(n)), fast(kRows), portable(kRows);
    f16_to_f32_row(x16.data(), x.data(), n);
    kernel_set().dots_f16(n, rows.data(), kStride, kRows, x.data(), fast.data());
    kernels::dots_f16(n, rows.data(), kStride, kRows, x.data(), portable.data());
    for (int64_t j = 0; j < kRows; ++j) {
      const uint16_t* row = rows.data() + j * kStride;
      EXPECT_EQ(fast[size_t(j)], f16.vec_dot(n, row, x16.data())) << "n " << n << " row " << j;
      EXPECT_EQ(portable[size_t(j)], kernels::dot_f16(n, row, x16.data())) << "n " << n << " row " << j;
    }
  }
}

TEST(BlockDecoding, HandMadeBlocksDecodeToTheirValues) {
  // One block of each 4/5-bit format with d = 0.5 (m = 1 for the _1 formats),
  // nibble j = j % 16 and the fifth bit set for odd j.
  const uint16_t half = f32_to_f16(0.5f), one = f32_to_f16(1.0f);
  uint8_t nibbles[16];
  for (int j = 0; j < 16; ++j) nibbles[j] = uint8_t((j % 16) | ((j % 16) << 4));
  const uint8_t qh[4] = {0xaa, 0xaa, 0xaa, 0xaa};

  BlockQ4_0 q40{half, {}};
  std::memcpy(q40.qs, nibbles, 16);
  BlockQ4_1 q41{half, one, {}};
  std::memcpy(q41.qs, nibbles, 16);
  BlockQ5_0 q50{half, {}, {}};
  std::memcpy(q50.qh, qh, 4);
  std::memcpy(q50.qs, nibbles, 16);
  BlockQ5_1 q51{half, one, {}, {}};
  std::memcpy(q51.qh, qh, 4);
  std::memcpy(q51.qs, nibbles, 16);

  float out[4][32];
  kernels::q4_0_to_float(&q40, out[0], 32);
  kernels::q4_1_to_float(&q41, out[1], 32);
  kernels::q5_0_to_float(&q50, out[2], 32);
  kernels::q5_1_to_float(&q51, out[3], 32);
  for (int j = 0; j < 32; ++j) {
    const int nib = j % 16, fifth = (j % 2) << 4;
    EXPECT_EQ(out[0][j], float(nib - 8) * 0.5f) << j;
    EXPECT_EQ(out[1][j], float(nib) * 0.5f + 1.0f) << j;
    EXPECT_EQ(out[2][j], float((nib | fifth) - 16) * 0.5f) << j;
    EXPECT_EQ(out[3][j], float(nib | fifth) * 0.5f + 1.0f) << j;
  }
}

TEST(ActivationQuantisation, RoundsHalfToEvenAndScalesByTheLargestMagnitude) {
  float x[32] = {};
  x[0] = 127.0f;  // scale 1
  x[1] = 2.5f;    // tie -> 2
  x[2] = 3.5f;    // tie -> 4
  x[3] = -2.5f;   // tie -> -2
  x[4] = -127.0f;
  BlockQ8_0 portable{}, fast{};
  kernels::float_to_q8_0(x, &portable, 32);
  type_traits(DType::Q8_0)->from_float(x, &fast, 32);
  for (const BlockQ8_0* b : {&portable, &fast}) {
    EXPECT_EQ(f16_to_f32(b->d), 1.0f);
    EXPECT_EQ(b->qs[0], 127);
    EXPECT_EQ(b->qs[1], 2);
    EXPECT_EQ(b->qs[2], 4);
    EXPECT_EQ(b->qs[3], -2);
    EXPECT_EQ(b->qs[4], -127);
    EXPECT_EQ(b->qs[5], 0);
  }
  // An all-zero block gets scale 0 and zero values, not NaN.
  float zeros[32] = {};
  type_traits(DType::Q8_0)->from_float(zeros, &fast, 32);
  EXPECT_EQ(fast.d, 0);
  for (int8_t q : fast.qs) EXPECT_EQ(q, 0);
}

TEST(F16, PortableConversionMatchesTheHardware) {
  // Every half converts to float and back unchanged (NaNs stay NaN).
  for (uint32_t h = 0; h < 0x10000; ++h) {
    const float f = f16_to_f32(uint16_t(h));
    if (std::isnan(f)) {
      EXPECT_TRUE(std::isnan(f16_to_f32(f32_to_f16(f))));
      continue;
    }
    ASSERT_EQ(f32_to_f16(f), h) << std::hex << h;
  }
  if (cpu_isa() == Isa::Portable) GTEST_SKIP() << "no F16C on this CPU";
  // Random float bit patterns, ties and overflow: same rounding as F16C.
  std::mt19937 rng(1);
  std::vector<float> values;
  for (int i = 0; i < 200000; ++i) {
    uint32_t bits = rng();
    if (i % 2) bits = (bits & 0x80000000u) | (0x33000000u + bits % 0x14800000u);  // near half range
    float f;
    std::memcpy(&f, &bits, 4);
    if (!std::isnan(f)) values.push_back(f);
  }
  for (float tie : {65520.0f, 65519.99f, 0x1.002p0f, 0x1.006p0f, 0x1p-25f, 0x1.8p-25f, 0x1p-24f}) {
    values.push_back(tie);
    values.push_back(-tie);
  }
  while (values.size() % 8) values.push_back(0.0f);
  std::vector<uint16_t> hardware(values.size());
  f32_to_f16_row(values.data(), hardware.data(), int64_t(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(f32_to_f16(values[i]), hardware[i]) << values[i];
  }
  // The type table's f16 rows, at an odd byte offset as in a file, with a tail.
  const TypeTraits& f16 = *type_traits(DType::F16);
  constexpr int64_t n = 8 * 5 + 3;
  std::vector<uint8_t> bytes(2 * n + 1);
  std::vector<float> back(n);
  f16.from_float(values.data(), bytes.data() + 1, n);
  f16.to_float(bytes.data() + 1, back.data(), n);
  for (int64_t i = 0; i < n; ++i) {
    uint16_t h;
    std::memcpy(&h, bytes.data() + 1 + 2 * i, 2);
    ASSERT_EQ(h, f32_to_f16(values[size_t(i)])) << i;
    ASSERT_EQ(back[size_t(i)], f16_to_f32(h)) << i;
  }
}

TEST(RowBytes, RejectsPartialBlocksAndOverflow) {
  EXPECT_EQ(row_bytes(DType::Q5_0, 64), 44u);
  EXPECT_EQ(row_bytes(DType::F16, 3), 6u);
  EXPECT_FALSE(row_bytes(DType::Q8_0, 33));
  EXPECT_FALSE(row_bytes(DType::F32, -1));
  EXPECT_FALSE(row_bytes(DType::F32, INT64_MAX));
  EXPECT_EQ(type_traits(5), nullptr);
  EXPECT_EQ(type_traits(-1), nullptr);
}

}  // namespace
}  // namespace vocira_infer
