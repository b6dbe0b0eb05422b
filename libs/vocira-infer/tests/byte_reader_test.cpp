/*
 * Checks that a failed read leaves the position alone, even when the requested length is the
 * largest size_t.
 */
#include "vocira/infer/byte_reader.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vocira_infer {
namespace {

TEST(ByteReader, ReadsLittleEndianAndStopsAtTheEnd) {
  const std::vector<uint8_t> bytes = {0x6c, 0x6d, 0x67, 0x67, 0xff, 0xff, 0xff, 0xff, 'a', 'b'};
  ByteReader reader(bytes);
  int32_t a = 0, b = 0;
  ASSERT_TRUE(reader.read_i32(a));
  ASSERT_TRUE(reader.read_i32(b));
  EXPECT_EQ(a, 0x67676d6c);
  EXPECT_EQ(b, -1);
  // A read past the end fails and leaves the position where it was.
  EXPECT_FALSE(reader.read_i32(a));
  std::string_view text;
  // Eight of the ten bytes are consumed, so three more do not fit but the two read below do.
  EXPECT_FALSE(reader.read_string(3, text));
  EXPECT_EQ(reader.offset(), 8u);
  ASSERT_TRUE(reader.read_string(2, text));
  EXPECT_EQ(text, "ab");
  EXPECT_TRUE(reader.at_end());
}

TEST(ByteReader, HugeLengthDoesNotWrap) {
  const std::vector<uint8_t> bytes(4, 0);
  ByteReader reader(bytes);
  std::span<const uint8_t> out;
  // Only four bytes exist; the refusal must consume none of them.
  EXPECT_FALSE(reader.read_bytes(SIZE_MAX, out));
  EXPECT_EQ(reader.remaining(), 4u);
}

}  // namespace
}  // namespace vocira_infer
