/*
 * Checks recording to WAV files and reading them back, using files in a temporary directory. A
 * fake backend delivers float chunks to a FileRecorder, whose writer thread stores them as 16-bit
 * samples, and the tests then compare raw bytes at fixed header offsets. WavWriter is also driven
 * directly for the size cap and file creation, while WavWindows reads files built by write_wav()
 * and, at the end, a recording made by FileRecorder. Because writing happens on another thread, a
 * test must poll with wait_until() before it inspects a file whose recorder has not been stopped;
 * after stop() it can read at once.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "fake_backend.hpp"
#include "temp_dir.hpp"
#include "vocira/audio/file_recorder.hpp"
#include "vocira/audio/wav_windows.hpp"
#include "vocira/core/log.hpp"
#include "wav_writer.hpp"

namespace vocira_audio::wav {
namespace {

namespace fs = std::filesystem;
using testing::FakeBackend;

// A file that cannot be opened gives an empty string rather than an error, so callers check the
// size before reading at an offset.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls until the writer thread has done what `done` checks; false after a
// limit that only a hang reaches.
bool wait_until(const std::function<bool()>& done) {
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Copies the bytes because the offset may be unaligned for a 32-bit read. The value comes out in
// the host's byte order, so the expected numbers hold on a little-endian host. The caller must
// make sure that offset + 4 lies within the string.
std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// Samples start after the 44-byte header. The input must hold at least those 44 bytes, since the
// unsigned subtraction would wrap below that.
std::vector<std::int16_t> samples_of(const std::string& bytes) {
  std::vector<std::int16_t> out((bytes.size() - 44) / 2);
  std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
  return out;
}

// The default id matches the single listed device, so start() with no device name finds it. The
// device runs at 16 kHz, the rate the WAV header is expected to show.
std::shared_ptr<FakeBackend> mic(std::uint16_t channels = 1) {
  auto backend = std::make_shared<FakeBackend>();
  backend->devices_list = {{"mic", "Mic", true, {channels, 16000, SampleFormat::F32}}};
  backend->default_id = "mic";
  return backend;
}

TEST(FileRecorder, StopBeforeAnyChunkGivesAnEmptyFinalisedFile) {
  const vocira_test::TempDir dir("vocira-wav");
  // The two folders do not exist yet, so start() has to create them.
  const auto path = dir.path() / "nested/folders/1.wav";
  auto rec = FileRecorder::start(std::nullopt, path, mic());
  ASSERT_TRUE(rec) << rec.error().message();
  auto file = rec->stop();
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->path, path);
  EXPECT_EQ(file->samples, 0u);
  const auto bytes = read_bytes(path);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 when there is no data.
  EXPECT_EQ(u32_at(bytes, 4), 36u);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(bytes, 16), 16u);
  // Reads two neighbouring 16-bit fields at once: the format tag is the low half and the channel
  // count the high half.
  EXPECT_EQ(u32_at(bytes, 20), 1u | (1u << 16));  // PCM, one channel
  EXPECT_EQ(u32_at(bytes, 24), 16000u);
  // Bytes per second: 16000 samples of 2 bytes each.
  EXPECT_EQ(u32_at(bytes, 28), 32000u);
  // Again two fields in one read: 2 bytes per frame in the low half, 16 bits per sample in the
  // high half.
  EXPECT_EQ(u32_at(bytes, 32), 2u | (16u << 16));
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(u32_at(bytes, 40), 0u);
}

TEST(FileRecorder, WritesEveryCapturedSampleClampedAndTruncated) {
  const vocira_test::TempDir dir("vocira-wav");
  const auto path = dir.path() / "m.wav";
  auto backend = mic();
  auto rec = FileRecorder::start(std::nullopt, path, backend);
  ASSERT_TRUE(rec);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  ASSERT_TRUE(backend->deliver(std::vector<float>{1.0f, -1.0f, 2.0f, -3.0f, nan, 0.99999f}));
  std::vector<float> many(20000, 0.5f);  // more than the 8 KiB buffer
  ASSERT_TRUE(backend->deliver(many));

  // While recording both sizes read 0 and whole buffers have reached the disk.
  ASSERT_TRUE(wait_until([&] { return fs::file_size(path) >= 8192; }));
  auto during = read_bytes(path);
  // The header counts towards the first buffer, so the file grows in steps of exactly 8192 bytes.
  // All 20006 samples need 40056 bytes, which is no multiple of 8192, so the tail can only appear
  // once the recorder is stopped.
  EXPECT_EQ(during.size() % 8192, 0u);
  EXPECT_EQ(u32_at(during, 4), 0u);
  EXPECT_EQ(u32_at(during, 40), 0u);

  auto file = rec->stop();
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->samples, 20006u);
  const auto bytes = read_bytes(path);
  EXPECT_EQ(u32_at(bytes, 40), 2 * file->samples);
  EXPECT_EQ(u32_at(bytes, 4), 36 + 2 * file->samples);
  EXPECT_EQ(bytes.size(), 44 + 2 * file->samples);
  const auto s = samples_of(bytes);
  // Values are clamped to -1..1, multiplied by 32767 and cut towards zero: 2.0 becomes 32767, -3.0
  // becomes -32767, 0.99999 gives 32766.67 and so 32766, and 0.5 gives 16383.5 and so 16383. NaN
  // is stored as 0.
  EXPECT_EQ(std::vector<std::int16_t>(s.begin(), s.begin() + 7),
            (std::vector<std::int16_t>{32767, -32767, 32767, -32767, 0, 32766, 16383}));
}

TEST(FileRecorder, AcceptsTwoChannelsDownMixedAndRefusesThreeLeavingNoFile) {
  const vocira_test::TempDir dir("vocira-wav");
  auto stereo = mic(2);
  auto rec = FileRecorder::start(std::nullopt, dir.path() / "two.wav", stereo);
  ASSERT_TRUE(rec) << rec.error().message();
  stereo->deliver(std::vector<float>{0.5f, 0.0f, -0.5f, -0.5f});
  auto file = rec->stop();
  ASSERT_TRUE(file);
  // Each output sample is the mean of a left and right pair: (0.5 + 0.0) / 2 = 0.25 gives 8191.75,
  // stored as 8191. The second pair averages -0.5, and -16383.5 is cut towards zero to -16383.
  EXPECT_EQ(samples_of(read_bytes(dir.path() / "two.wav")), (std::vector<std::int16_t>{8191, -16383}));

  auto three = FileRecorder::start(std::nullopt, dir.path() / "three.wav", mic(3));
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().message(),
            "Meeting capture requires mono input; select a mono device until separate channel capture is available.");
  EXPECT_FALSE(fs::exists(dir.path() / "three.wav"));

  auto missing = FileRecorder::start("Nope", dir.path() / "nope.wav", mic());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AudioError::Kind::DeviceNotFound);
  EXPECT_FALSE(fs::exists(dir.path() / "nope.wav"));
}

TEST(FileRecorder, FileThatCannotBeMadeIsAnError) {
  const vocira_test::TempDir dir("vocira-wav");
  // A regular file stands where a folder is needed, so "plain/sub" cannot be created.
  std::ofstream(dir.path() / "plain") << "x";
  auto rec = FileRecorder::start(std::nullopt, dir.path() / "plain/sub/m.wav", mic());
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().kind(), AudioError::Kind::Other);
  EXPECT_NE(rec.error().message().find("(os error"), std::string::npos) << rec.error().message();
}

TEST(FileRecorder, WriteFailureIsReportedByStopAndDiscardStillRemovesTheFile) {
  const vocira_test::TempDir dir("vocira-wav");
  // Files of this process may not grow past 16 KiB: the writer's flush fails.
  struct FileSizeLimit {
    FileSizeLimit() {
      getrlimit(RLIMIT_FSIZE, &saved);
      // Growing a file past the limit raises SIGXFSZ, which ends the process by default. With the
      // signal ignored, the write fails with an error code that the recorder can report.
      std::signal(SIGXFSZ, SIG_IGN);
      // Only the soft limit is lowered. Keeping the hard limit lets the destructor raise the soft
      // one again without privileges.
      rlimit limit{16384, saved.rlim_max};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit applies to the whole process, so it must be lifted before later tests write larger
    // files.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
    rlimit saved;
  } limit;
  auto backend = mic();
  for (bool discard : {false, true}) {
    const auto path = dir.path() / (discard ? "d.wav" : "s.wav");
    auto rec = FileRecorder::start(std::nullopt, path, backend);
    ASSERT_TRUE(rec);
    // 20000 samples take 40000 bytes, well past the limit of 16384.
    backend->deliver(std::vector<float>(20000, 0.25f));
    backend->deliver(std::vector<float>(100, 0.25f));  // dropped after the failure
    if (discard) {
      // Discarding has to remove the file even though the writer has already failed.
      rec->discard();
      EXPECT_FALSE(fs::exists(path));
    } else {
      auto file = rec->stop();
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().message(), "File too large (os error 27)");
      // The writer's last attempt left sizes that match the bytes on disk.
      const auto bytes = read_bytes(path);
      // The header lies below the limit, so its sizes can still be rewritten when nothing more can
      // be appended.
      EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
      EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
    }
  }
}

TEST(FileRecorder, DroppedWhileRecordingFinishesTheFile) {
  const vocira_test::TempDir dir("vocira-wav");
  auto backend = mic();
  {
    auto rec = FileRecorder::start(std::nullopt, dir.path() / "m.wav", backend);
    ASSERT_TRUE(rec);
    // Ten samples make the 20 data bytes awaited below. The recorder then goes out of scope
    // without stop() or discard().
    backend->deliver(std::vector<float>(10, 0.1f));
  }
  // The writer finishes on its own: the header's data size appears.
  EXPECT_TRUE(wait_until([&] {
    const auto bytes = read_bytes(dir.path() / "m.wav");
    // The size check must come first: the file may still be shorter than a header when polled, and
    // u32_at() does not check bounds.
    return bytes.size() >= 44 && u32_at(bytes, 40) == 20u;
  }));
}

TEST(FileRecorder, AssigningOverARunningRecorderEndsItInsteadOfTheProcess) {
  const vocira_test::TempDir dir("vocira-wav");
  auto first = FileRecorder::start(std::nullopt, dir.path() / "a.wav", mic());
  auto second = FileRecorder::start(std::nullopt, dir.path() / "b.wav", mic());
  ASSERT_TRUE(first && second);
  *first = std::move(*second);
  // After the move, `first` stands for the recording in b.wav, while the one in a.wav was still
  // running when it was replaced.
  auto file = first->stop();
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->path, dir.path() / "b.wav");
  // The first stop() used up the recording, so a second one returns an error instead of the same
  // file again.
  auto again = first->stop();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "the recording was already stopped");
}

TEST(WavWriter, StopsAtTheSizeCapKeepingHeaderAndCountConsistent) {
  const vocira_test::TempDir dir("vocira-wav");
  vocira_core::log::Capture capture;
  // The cap counts data bytes without the header, so 10 bytes leave room for 5 samples.
  auto writer = WavWriter::create(dir.path() / "cap.wav", 10);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write(std::vector<float>(3, 0.1f)));
  ASSERT_TRUE(writer->write(std::vector<float>(3, 0.1f)));  // only 2 fit
  // Nothing fits any more, yet the call still succeeds: reaching the cap is no write error.
  ASSERT_TRUE(writer->write(std::vector<float>(3, 0.1f)));
  auto count = writer->finalize();
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 5u);
  const auto bytes = read_bytes(dir.path() / "cap.wav");
  // 44 header bytes plus 10 data bytes. The RIFF size below is 36 + 10 = 46.
  EXPECT_EQ(bytes.size(), 54u);
  EXPECT_EQ(u32_at(bytes, 40), 10u);
  EXPECT_EQ(u32_at(bytes, 4), 46u);
  // Two writes lost samples, but the warning is logged once.
  EXPECT_EQ(capture.messages("vocira_audio", spdlog::level::warn).size(), 1u);
  // The largest even byte count whose RIFF size still fits 32 bits: 4294967258 + 36 = 4294967294,
  // while one more sample would give exactly 2^32 and wrap to 0.
  EXPECT_EQ(kMaxDataBytes, 4294967258u);
}

TEST(WavWriter, RecordingIsOwnerOnlyAndNeverWrittenThroughALink) {
  const vocira_test::TempDir dir("vocira-wav");
  std::ofstream(dir.path() / "elsewhere") << "theirs";
  // The link sits at the recording's own path. Creating the recording must replace the link, not
  // follow it and overwrite "elsewhere".
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "1.wav");
  // With an empty mask, the owner-only permissions checked below must come from the writer itself.
  // The mask belongs to the whole process, so it is put back right after creation.
  const mode_t old_mask = ::umask(0);
  auto writer = WavWriter::create(dir.path() / "1.wav");
  ::umask(old_mask);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write(std::vector<float>(8, 0.1f)));
  ASSERT_TRUE(writer->finalize());
  EXPECT_EQ(read_bytes(dir.path() / "elsewhere"), "theirs");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "1.wav"));
  EXPECT_EQ(read_bytes(dir.path() / "1.wav").size(), 44u + 16u);
  EXPECT_EQ(fs::status(dir.path() / "1.wav").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Writes a WAV file with any format fields and raw data bytes.
void write_wav(const fs::path& path, std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
               std::uint16_t bits, const std::string& data, std::optional<std::uint32_t> data_size = std::nullopt) {
  // The RIFF size stays as four underscores, so tests that read these files successfully also show
  // that the reader does not depend on it.
  std::string out = "RIFF____WAVEfmt ";
  auto u16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  // Rounds the sample width up to whole bytes: 12 bits take 2 bytes, 24 bits take 3.
  const std::uint16_t align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  u32(16);
  u16(tag);
  u16(channels);
  u32(rate);
  u32(rate * align);
  u16(align);
  u16(bits);
  out += "data";
  // An explicit size can claim more data than follows, which makes a file that looks cut off.
  u32(data_size.value_or(static_cast<std::uint32_t>(data.size())));
  out += data;
  std::ofstream(path, std::ios::binary) << out;
}

std::string pcm16(const std::vector<std::int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

struct Read {
  std::vector<std::pair<std::uint64_t, std::size_t>> windows;  // start, length
  std::optional<std::string> error;
};

// Collects windows until next() reports the end with an empty optional or fails with an error.
// After an error, further calls must succeed without a window, so that a loop over next() ends.
Read read_all(WavWindows& windows) {
  Read read;
  // The bound turns a reader that never ends into a test failure instead of a hang.
  for (int guard = 0; guard < 100; ++guard) {
    auto w = windows.next();
    if (!w) {
      read.error = w.error();
      EXPECT_TRUE(windows.next() && !*windows.next()) << "no window after an error";
      return read;
    }
    if (!*w) return read;
    read.windows.emplace_back((*w)->start_ms, (*w)->samples.size());
  }
  ADD_FAILURE() << "too many windows";
  return read;
}

TEST(WavWindows, SplitsIntoWindowsOfTheGivenDuration) {
  const vocira_test::TempDir dir("vocira-wav");
  struct Case {
    std::size_t samples;
    std::chrono::nanoseconds window;
    std::vector<std::pair<std::uint64_t, std::size_t>> expected;
  };
  // 40000 samples at 16 kHz last 2.5 s, so the third one-second window holds the remaining 8000. A
  // window of 1500 µs holds 24 samples; its starts at 0, 1.5, 3, 4.5 and 6 ms are cut to whole
  // milliseconds, and 100 - 4 * 24 leaves 4 samples. A zero duration yields no windows.
  const std::vector<Case> cases{
      {0, std::chrono::seconds(600), {}},
      {1000, std::chrono::seconds(600), {{0, 1000}}},
      {40000, std::chrono::seconds(1), {{0, 16000}, {1000, 16000}, {2000, 8000}}},
      {100, std::chrono::nanoseconds(0), {}},
      {100, std::chrono::microseconds(1500), {{0, 24}, {1, 24}, {3, 24}, {4, 24}, {6, 4}}},
  };
  for (const auto& c : cases) {
    write_wav(dir.path() / "w.wav", 1, 1, 16000, 16, pcm16(std::vector<std::int16_t>(c.samples, 7)));
    auto windows = WavWindows::open(dir.path() / "w.wav", c.window);
    ASSERT_TRUE(windows) << windows.error();
    const auto read = read_all(*windows);
    EXPECT_FALSE(read.error) << *read.error;
    EXPECT_EQ(read.windows, c.expected) << c.samples << " samples";
  }
  auto windows = WavWindows::open(dir.path() / "w.wav", std::chrono::seconds(600));
  // 600 s times 16000 samples per second.
  EXPECT_EQ(windows->window_length(), 9'600'000u);
}

TEST(WavWindows, ScalesSamplesOfEachWidth) {
  const vocira_test::TempDir dir("vocira-wav");
  write_wav(dir.path() / "16.wav", 1, 1, 16000, 16, pcm16({-32768, 32767, 0, -16384}));
  auto w16 = WavWindows::open(dir.path() / "16.wav", std::chrono::seconds(1));
  auto s16 = *std::move(*w16->next());
  EXPECT_EQ(s16.samples, (std::vector<float>{-32768.0f / 32767.0f, 1.0f, 0.0f, -16384.0f / 32767.0f}));
  // Dividing by 32767 makes the lowest 16-bit value fall slightly below -1, and the reader does
  // not clamp it.
  EXPECT_LT(s16.samples[0], -1.0f);

  // 8-bit WAV samples are unsigned with silence at 128: 0 becomes -128/127, 0x80 becomes 0 and
  // 0xff becomes 1. The length is passed explicitly because the data begins with a zero byte.
  write_wav(dir.path() / "8.wav", 1, 1, 16000, 8, std::string("\x00\x80\xff", 3));
  auto s8 = *std::move(*WavWindows::open(dir.path() / "8.wav", std::chrono::seconds(1))->next());
  EXPECT_EQ(s8.samples, (std::vector<float>{-128.0f / 127.0f, 0.0f, 1.0f}));

  // Three bytes per sample, lowest byte first: ff ff 7f is 8388607 and 00 00 80 is -8388608.
  write_wav(dir.path() / "24.wav", 1, 1, 16000, 24, std::string("\xff\xff\x7f\x00\x00\x80", 6));
  auto s24 = *std::move(*WavWindows::open(dir.path() / "24.wav", std::chrono::seconds(1))->next());
  EXPECT_EQ(s24.samples, (std::vector<float>{1.0f, -8388608.0f / 8388607.0f}));

  const float f[2] = {0.25f, -2.0f};
  // Format tag 3 marks float samples, which pass through unscaled and unclamped, so -2.0 survives.
  write_wav(dir.path() / "f.wav", 3, 1, 16000, 32, std::string(reinterpret_cast<const char*>(f), 8));
  auto sf = *std::move(*WavWindows::open(dir.path() / "f.wav", std::chrono::seconds(1))->next());
  EXPECT_EQ(sf.samples, (std::vector<float>{0.25f, -2.0f}));
}

TEST(WavWindows, ErrorsAtOpenAndWhileReading) {
  const vocira_test::TempDir dir("vocira-wav");
  struct OpenCase {
    const char* label;
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  const std::vector<OpenCase> open_cases{
      {"stereo", [](auto& p) { write_wav(p, 1, 2, 16000, 16, pcm16({1, 2})); },
       "expected 16 kHz mono, got 2 channels, 16000 Hz, 16-bit integer"},
      {"44.1 kHz", [](auto& p) { write_wav(p, 1, 1, 44100, 16, pcm16({1})); },
       "expected 16 kHz mono, got 1 channel, 44100 Hz, 16-bit integer"},
      {"not RIFF", [](auto& p) { std::ofstream(p) << "hello, this is not a wav file at all"; }, "no RIFF tag found"},
      {"cut header", [](auto& p) { std::ofstream(p) << "RIFF\0\0"; }, "Failed to read enough bytes."},
      {"missing", [](auto&) {}, "No such file or directory (os error 2)"},
  };
  for (const auto& c : open_cases) {
    const auto path = dir.path() / "e.wav";
    // All cases share one path. Removing the previous file is what makes the "missing" case find
    // none.
    fs::remove(path);
    c.make(path);
    auto windows = WavWindows::open(path, std::chrono::seconds(1));
    ASSERT_FALSE(windows) << c.label;
    EXPECT_EQ(windows.error(), c.error) << c.label;
  }

  // These files pass the checks made at open, so the error only appears on the first next().
  struct ReadCase {
    const char* label;
    std::uint16_t tag, bits;
    std::string data;
    std::optional<std::uint32_t> size;
    std::string error;
  };
  const std::vector<ReadCase> read_cases{
      {"cut off", 1, 16, pcm16({1, 2, 3}), 1000, "Failed to read enough bytes."},
      {"64-bit float", 3, 64, std::string(16, '\0'), std::nullopt, "unsupported sample format: 64-bit float"},
      {"12-bit", 1, 12, std::string(4, '\0'), std::nullopt, "unsupported sample format: 12-bit integer"},
  };
  for (const auto& c : read_cases) {
    write_wav(dir.path() / "r.wav", c.tag, 1, 16000, c.bits, c.data, c.size);
    auto windows = WavWindows::open(dir.path() / "r.wav", std::chrono::seconds(600));
    ASSERT_TRUE(windows) << c.label << ": " << windows.error();
    const auto read = read_all(*windows);
    // The cut-off file does hold three samples, but they are not handed out as a partial window.
    EXPECT_TRUE(read.windows.empty()) << c.label;
    EXPECT_EQ(read.error.value_or("none"), c.error) << c.label;
  }
}

TEST(WavWindows, ReadsBackWhatTheFileRecorderWrote) {
  const vocira_test::TempDir dir("vocira-wav");
  auto backend = mic();
  // An unfinished recording: sizes still 0, so no samples for the reader.
  auto rec = FileRecorder::start(std::nullopt, dir.path() / "m.wav", backend);
  ASSERT_TRUE(rec);
  backend->deliver(std::vector<float>(20000, 0.5f));
  // Waits until the first buffer, which contains the header, is on disk; open() could fail on a
  // shorter file.
  ASSERT_TRUE(wait_until([&] { return fs::file_size(dir.path() / "m.wav") >= 8192; }));
  {
    auto unfinished = WavWindows::open(dir.path() / "m.wav", std::chrono::seconds(1));
    ASSERT_TRUE(unfinished) << unfinished.error();
    EXPECT_TRUE(read_all(*unfinished).windows.empty());
  }
  backend->deliver(std::vector<float>(20000, -0.5f));
  ASSERT_TRUE(rec->stop());
  auto windows = WavWindows::open(dir.path() / "m.wav", std::chrono::seconds(1));
  ASSERT_TRUE(windows);
  auto first = *std::move(*windows->next());
  // The round trip is not exact: 0.5 was cut to 16383 when written.
  EXPECT_EQ(first.samples.front(), 16383.0f / 32767.0f);
  // Both chunks total 40000 samples, or 2.5 s. The first window was already taken, so the list
  // starts at 1000 ms.
  EXPECT_EQ(read_all(*windows).windows,
            (std::vector<std::pair<std::uint64_t, std::size_t>>{{1000, 16000}, {2000, 8000}}));
}

}  // namespace
}  // namespace vocira_audio::wav
