// Recordings cut off while being written get sizes that match the file.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "vocira/audio/wav_repair.hpp"
#include "vocira/audio/wav_windows.hpp"
#include "wav_format.hpp"

namespace vocira_audio::wav {
namespace {

namespace fs = std::filesystem;

// Writes files with stale or damaged headers, runs the size repair on them and compares the bytes
// afterwards. Each test builds its content from the recorder's own unfinished header, writes it to
// one temporary file and reads it back whole, so a change in any byte shows. The repair returns
// true when it changed the file, false when the sizes were already right, and an error when the
// file is no usable recording. The file name holds the process id, which keeps parallel runs
// apart, and the file is removed after each test.
class WavRepair : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove(path); }

  void write(const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string bytes() {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::uint32_t u32_at(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    // Sizes are little-endian, so the loop starts at the highest byte. The cast to unsigned keeps
    // a byte of 0x80 or more from being sign-extended into the bits above it.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
    return v;
  }
  // A meeting header as the recorder leaves it until it finishes: both sizes 0.
  static std::string unfinished_header() {
    const auto h = meeting_header();
    return std::string(h.begin(), h.end());
  }
  // Counts samples through the window reader, to show that a repaired file is readable and not
  // only that its header changed. An empty window marks the end of the data.
  std::uint64_t samples_read() {
    auto windows = WavWindows::open(path, std::chrono::seconds(1));
    EXPECT_TRUE(windows) << windows.error();
    std::uint64_t n = 0;
    while (auto w = windows->next()) {
      if (!*w) break;
      n += (*w)->samples.size();
    }
    return n;
  }

  fs::path path = fs::temp_directory_path() / ("vocira-repair-" + std::to_string(getpid()) + ".wav");
};

TEST_F(WavRepair, RecordingCutOffWhileWritingBecomesReadableWhole) {
  // 1.5 s of samples and half a sample: the stray byte stays outside the data.
  write(unfinished_header() + std::string(48000, '\x01') + "\x7f");
  EXPECT_EQ(samples_read(), 0u) << "the header claims no data before the repair";

  auto repaired = repair_sizes(path);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_TRUE(*repaired);
  const auto after = bytes();
  // The data is 48001 bytes; the odd one cannot form a 16-bit sample and is left out of the size,
  // giving 48000 / 2 = 24000 samples.
  EXPECT_EQ(u32_at(after, kDataSizeOffset), 48000u);
  // The RIFF size leaves out its own first 8 bytes, so a 44-byte header adds 36.
  EXPECT_EQ(u32_at(after, kRiffSizeOffset), 36u + 48000u);
  EXPECT_EQ(samples_read(), 24000u);

  auto again = repair_sizes(path);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again) << "a repaired file needs nothing more";
  EXPECT_EQ(bytes(), after);
}

TEST_F(WavRepair, SizeOfADataChunkAfterOtherChunksIsTheOneWritten) {
  // A stereo float file with a LIST chunk before its data; sizes stale.
  std::string h = unfinished_header().substr(0, 36);
  // Setting one byte is enough for these fields: they are little-endian and the values fit in the
  // low byte.
  h[22] = 2;                                   // channels
  h[20] = 3;                                   // float
  h[34] = 32;                                  // bits
  h[32] = 8;                                   // block align
  std::string list = std::string("LIST") + std::string("\x04\0\0\0", 4) + "abcd";
  // The data chunk claims 16 bytes but 83 follow: ten frames of 8 bytes and 3 stray ones.
  write(h + list + "data" + std::string("\x10\0\0\0", 4) + std::string(8 * 10 + 3, '\0'));
  auto repaired = repair_sizes(path);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_TRUE(*repaired);
  const auto after = bytes();
  // The LIST chunk takes 12 bytes, so the size field is at 36 + 12 + 4 = 52 and not at the fixed
  // offset of a plain recording.
  EXPECT_EQ(u32_at(after, 36 + list.size() + 4), 80u) << "whole frames only";
  // The file is 139 bytes long; less the 8 leading bytes and the 3 stray ones, that is 128.
  EXPECT_EQ(u32_at(after, kRiffSizeOffset), after.size() - 8 - 3);
  EXPECT_EQ(after.substr(36, list.size()), list);
}

TEST_F(WavRepair, FinishedRecordingIsLeftAlone) {
  std::string h = unfinished_header();
  // Both sizes already agree with the 200 bytes of data, so the repair has nothing to write.
  std::memcpy(&h[kRiffSizeOffset], le_u32(36 + 200).data(), 4);
  std::memcpy(&h[kDataSizeOffset], le_u32(200).data(), 4);
  write(h + std::string(200, '\x05'));
  const auto before = bytes();
  auto repaired = repair_sizes(path);
  ASSERT_TRUE(repaired);
  EXPECT_FALSE(*repaired);
  EXPECT_EQ(bytes(), before);
}

TEST_F(WavRepair, FilesThatAreNoRecordingAreErrorsAndUntouched) {
  // An empty file, a RIFF header with no chunks, plain text, and a header cut inside its format
  // chunk. The second needs its explicit length, because the string would otherwise end at the
  // first zero byte.
  const std::string cases[] = {"", std::string("RIFF\0\0\0\0WAVE", 12), "not a wav file at all, not at all......",
                               unfinished_header().substr(0, 30)};
  for (const auto& content : cases) {
    write(content);
    EXPECT_FALSE(repair_sizes(path)) << content;
    EXPECT_EQ(bytes(), content);
  }
  fs::remove(path);
  // A file that does not exist is an error as well.
  EXPECT_FALSE(repair_sizes(path));
}

}  // namespace
}  // namespace vocira_audio::wav
