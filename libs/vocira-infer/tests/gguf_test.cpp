/*
 * Parses GGUF bytes held in memory and checks the outcome: the metadata and tensor fields of a
 * good file, the exact message for each damaged one, and failure for every shorter prefix of the
 * good one. Damage comes from patching the small file's bytes, from cutting it short, or from
 * building a file around one bad entry. Only the last test goes through a path on disk.
 */
#include "vocira/infer/gguf.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "gguf_builder.hpp"
#include "vocira/infer/kquants.hpp"

namespace vocira_infer::gguf {
namespace {

using testing::GgufBuilder;

TEST(Gguf, ReadsMetadataAndTensors) {
  const auto bytes = testing::small_gguf();
  auto file = File::parse(bytes);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->version(), 3u);
  EXPECT_EQ(*file->get_string("general.architecture"), "test");
  EXPECT_EQ(*file->get_u32("test.count"), 7u);
  EXPECT_EQ(*file->get_f32("test.eps"), 0.5f);
  EXPECT_TRUE(*file->get_bool("test.flag"));
  EXPECT_EQ(file->find("test.words")->strings, (std::vector<std::string_view>{"a", "bc", ""}));
  // The array was written as i32 and is still readable as u32 values.
  EXPECT_EQ(*file->get_u32_per("test.per_layer", 3), (std::vector<uint32_t>{1, 2, 3}));
  // A single value stands for every layer, so 7 becomes {7, 7}; an array must have exactly the
  // requested length.
  EXPECT_EQ(*file->get_u32_per("test.count", 2), (std::vector<uint32_t>{7, 7}));
  EXPECT_FALSE(file->get_u32_per("test.per_layer", 4));
  EXPECT_FALSE(file->get_u32("test.eps"));
  EXPECT_FALSE(file->get_string("missing"));

  const Tensor* vec = file->tensor("vec");
  ASSERT_TRUE(vec);
  EXPECT_EQ(vec->ne[0], 8);
  float third;
  // Byte 12 is element 3 of four-byte floats, and element i was stored as float(i).
  std::memcpy(&third, vec->data + 12, 4);
  EXPECT_EQ(third, 3.0f);
  const Tensor* mat = file->tensor("mat");
  ASSERT_TRUE(mat);
  EXPECT_EQ(mat->type, DType::Q4_K);
  EXPECT_EQ(mat->row_stride, 144u);
  EXPECT_EQ(mat->nbytes, 288u);
  // vec fills 32 bytes exactly, so mat follows with no padding.
  EXPECT_EQ(mat->data - vec->data, 32);
}

// The data size is independent of type and shape, so a case can declare 64 floats (256 bytes) and
// supply only 16.
std::vector<uint8_t> with_tensor(uint32_t type, std::vector<uint64_t> ne, size_t data_bytes,
                                 const std::string& name = "t") {
  GgufBuilder b;
  b.tensor(name, type, ne, std::vector<uint8_t>(data_bytes));
  return b.build();
}

TEST(Gguf, RefusesDamagedFiles) {
  // Takes the bytes by value, so the good file stays intact for the next case. The patch must fit
  // inside them, as std::copy does not grow the vector. Offsets used below: magic at 0, version at
  // 4, tensor count at 8, metadata count at 16.
  auto patched = [](std::vector<uint8_t> bytes, size_t at, std::vector<uint8_t> with) {
    std::copy(with.begin(), with.end(), bytes.begin() + int64_t(at));
    return bytes;
  };
  const auto good = testing::small_gguf();
  GgufBuilder twice;
  twice.tensor("t", 0, {4}, std::vector<uint8_t>(16));
  twice.tensor("t", 0, {4}, std::vector<uint8_t>(16));
  GgufBuilder dup_key;
  dup_key.kv_u32("k", 1);
  dup_key.kv_u32("k", 2);
  GgufBuilder bad_type;
  bad_type.kv_raw("k", {13, 0, 0, 0});
  GgufBuilder long_string;
  // Type 8 (string) with a length of 0xffffffff and no characters behind it.
  long_string.kv_raw("k", {8, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0});
  GgufBuilder huge_array;
  // An array of type 4 (u32) with 0x0fffffffffffffff elements; its size in bytes still fits in 64
  // bits, but is far beyond the file.
  huge_array.kv_raw("k", {9, 0, 0, 0, 4, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f});
  GgufBuilder nested_array;
  nested_array.kv_raw("k", {9, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  GgufBuilder bad_bool;
  bad_bool.kv_raw("k", {7, 0, 0, 0, 2});
  GgufBuilder odd_alignment;
  // 24 is a multiple of eight but not a power of two.
  odd_alignment.kv_u32("general.alignment", 24);

  // Messages are compared whole, so each input must reach the intended check without tripping an
  // earlier one. The truncated header, for example, keeps 12 bytes: magic, version and half of the
  // tensor count.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"empty", {}, "not a GGUF file (bad magic)"},
      {"bad magic", patched(good, 0, {'G', 'G', 'M', 'L'}), "not a GGUF file (bad magic)"},
      {"version 1", patched(good, 4, {1}), "unsupported GGUF version 1"},
      {"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 12), "GGUF header is truncated"},
      {"huge metadata count", patched(good, 16, {0xff, 0xff, 0xff, 0xff}),
       "GGUF metadata count is larger than the file allows"},
      {"huge tensor count", patched(good, 8, {0xff, 0xff, 0xff}), "GGUF tensor count is larger than the file allows"},
      {"unknown value type", bad_type.build(), "metadata 'k' has unknown type 13"},
      {"string past end", long_string.build(), "metadata 'k' runs past the end of the file"},
      {"array past end", huge_array.build(), "metadata 'k' runs past the end of the file"},
      {"array of arrays", nested_array.build(), "metadata 'k' has an array of unsupported type 9"},
      {"bool of 2", bad_bool.build(), "metadata 'k' is not a valid bool"},
      {"duplicate key", dup_key.build(), "metadata key 'k' appears twice"},
      {"alignment 24", odd_alignment.build(), "general.alignment must be a power of two stored as u32"},
      {"no dimensions", with_tensor(0, {}, 0), "tensor 't' has 0 dimensions"},
      {"five dimensions", with_tensor(0, {1, 1, 1, 1, 1}, 4), "tensor 't' has 5 dimensions"},
      {"zero size", with_tensor(0, {4, 0}, 0), "tensor 't' has an invalid shape"},
      {"overflowing shape", with_tensor(0, {1ull << 40, 1ull << 40}, 0), "tensor 't' has an invalid shape"},
      {"unknown type", with_tensor(99, {4}, 16), "tensor 't' has unsupported type 99"},
      {"activation-only type", with_tensor(15, {256}, 292), "tensor 't' has unsupported type 15"},
      {"partial block", with_tensor(12, {128}, 72), "tensor 't' has a row length that is not a whole number of blocks"},
      {"data past end", with_tensor(0, {64}, 16), "tensor 't' lies outside the file"},
      {"duplicate tensor", twice.build(), "tensor 't' appears twice"},
  };
  for (const auto& c : cases) {
    auto file = File::parse(c.bytes);
    // An unexpected success ends the test here, before error() is read.
    ASSERT_FALSE(file) << c.what;
    EXPECT_EQ(file.error(), c.error) << c.what;
  }
}

TEST(Gguf, EveryTruncationIsAnError) {
  const auto good = testing::small_gguf();
  // The last tensor ends on the file's last byte, so losing even one byte must be noticed. The
  // full length is left out because it parses.
  for (size_t n = 0; n < good.size(); ++n) {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + int64_t(n));
    EXPECT_FALSE(File::parse(cut)) << n;
  }
}

TEST(Gguf, OpenNamesAMissingFile) {
  auto file = File::open("/nonexistent/model.gguf");
  ASSERT_FALSE(file);
  // Only the path is required in the message; the rest of the wording is free.
  EXPECT_NE(file.error().find("/nonexistent/model.gguf"), std::string::npos);
}

}  // namespace
}  // namespace vocira_infer::gguf
