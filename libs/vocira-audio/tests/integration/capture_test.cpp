// Records from the private sound server's virtual microphone ("VirtualMic",
// fed by whatever is played into "virt_sink").
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "process.hpp"
#include "vocira/audio/devices.hpp"
#include "vocira/audio/file_recorder.hpp"
#include "vocira/audio/recorder.hpp"
#include "vocira/audio/wav_windows.hpp"

namespace vocira_audio::testing {

// Tests recording end to end: sound is played into a virtual sink with paplay, captured through a
// virtual microphone, and compared with what was played in length, pitch and level. Tones are
// written as 16-bit WAV files, and the call returns once the player has ended. Silence follows a
// sound so that the waiting helpers can tell that all of it arrived before the recorder is
// stopped. The tests share one sound server, so a test that loads a module or changes the default
// source puts things back at its end.
void play_tone(double frequency, double seconds, unsigned rate, unsigned channels, const std::string& dir) {
  const std::string path = dir + "/tone.wav";
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  const std::uint32_t data = frames * channels * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(static_cast<std::uint16_t>(channels));
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(data);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * frequency * i / rate));
    for (unsigned c = 0; c < channels; ++c) u16(static_cast<std::uint16_t>(v));
  }
  out.close();
  ASSERT_EQ(run_tool({"paplay", "--device=virt_sink", path}).status, 0);
}

namespace {

std::string temp_dir() {
  // The process id keeps test runs apart. Calls within one process share the folder, so each tone
  // or silence replaces the last tone.wav, which is no longer needed once paplay has returned.
  auto dir = std::filesystem::temp_directory_path() / ("vocira-audio-it-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// What the sink plays reaches the capture some time later, and later still on
// a loaded machine. The tests play silence after the sound and wait until the
// capture holds the end of the sound and some of that silence: then all of the
// sound was captured.
void play_silence(double seconds, const std::string& dir) { play_tone(0.0, seconds, 16000, 1, dir); }

bool heard_the_end(const std::vector<float>& samples, std::size_t quiet_after) {
  // The size stands for "nothing loud yet", so silence alone is not taken for the end of a sound.
  std::size_t last_loud = samples.size();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > 0.02f) last_loud = i;
  }
  // With quiet_after 1600 and the last loud sample at index 4999, 6599 samples are not enough and
  // 6600 are.
  return last_loud < samples.size() && samples.size() - last_loud > quiet_after;
}

// A wait ends as soon as the sound is in, so this long limit costs time only when the sound does
// not arrive.
constexpr auto kCaptureLimit = std::chrono::seconds(120);

// Receives live blocks until they hold the end of what was played.
std::vector<float> receive_until_the_end(Receiver<std::vector<float>>& rx) {
  std::vector<float> live;
  const auto deadline = std::chrono::steady_clock::now() + kCaptureLimit;
  // 1600 samples are 0.1 s at 16 kHz, well within the 0.3 s of silence that the callers play.
  while (!heard_the_end(live, 1600)) {
    auto block = rx.recv_until(deadline);
    // What came so far is returned without a failure here; the caller's own checks decide.
    if (!block) break;
    live.insert(live.end(), block->begin(), block->end());
  }
  return live;
}

// Waits until the WAV file being written holds the end of what was played.
// The writer writes in blocks of 4096 samples, so the silence played after
// the sound must be longer than that.
void wait_until_written(const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + kCaptureLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The file is opened afresh in each round to see what was written since. Its samples are taken
    // from byte 44 on without asking the header, whose sizes are still 0 during a recording.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> samples;
    // An odd last byte is half a sample and is left for the next round.
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
      std::int16_t v;
      std::memcpy(&v, bytes.data() + i, 2);
      samples.push_back(v / 32767.0f);
    }
    if (heard_the_end(samples, 1600)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // This marks the test as failed but does not end it, so the caller goes on to stop its recorder.
  ADD_FAILURE() << path << " did not receive the end of the played sound within "
                << std::chrono::duration_cast<std::chrono::seconds>(kCaptureLimit).count() << " s";
}

TEST(VirtualMicrophone, DeviceListHasTheDefaultFirstAndFollowsHotPlug) {
  auto names = list_input_devices();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "VirtualMic");
  // The sink's monitor is a source to the sound server too, and the list must leave it out.
  for (const auto& n : names) EXPECT_EQ(n.find("Monitor of"), std::string::npos) << n;

  auto loaded = run_tool({"pactl", "load-module", "module-remap-source", "master=virt_sink.monitor",
                          "source_name=extra_mic", "channels=1", "source_properties=device.description=ExtraMic"});
  ASSERT_EQ(loaded.status, 0);
  names = list_input_devices();
  // A newly plugged microphone joins the list without taking the default's place at the front.
  EXPECT_EQ(names.front(), "VirtualMic");
  EXPECT_NE(std::find(names.begin(), names.end(), "ExtraMic"), names.end());

  // pactl prints the new module's number on a line; unload-module gets that number without the
  // line break.
  const std::string module = loaded.output.substr(0, loaded.output.find('\n'));
  ASSERT_EQ(run_tool({"pactl", "unload-module", module}).status, 0);
  names = list_input_devices();
  EXPECT_EQ(std::find(names.begin(), names.end(), "ExtraMic"), names.end());
}

TEST(VirtualMicrophone, RecordsAToneAs16kHzMonoWithTheLevelRising) {
  auto [tx, rx] = make_channel<std::vector<float>>();
  auto rec = Recorder::start_inner("VirtualMic", std::move(tx), true);
  ASSERT_TRUE(rec) << rec.error().message();

  // The meter thread writes this plain float, and the test reads it only after the join, so it
  // needs no lock.
  float peak_level = 0.0f;
  std::atomic<bool> playing = true;
  std::thread meter([&] {
    while (playing) {
      peak_level = std::max(peak_level, rec->level());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // A failed assertion inside play_tone returns from play_tone alone, so the meter thread is still
  // joined below.
  play_tone(440.0, 1.0, 48000, 2, temp_dir());
  play_silence(0.3, temp_dir());
  std::vector<float> live = receive_until_the_end(rx);
  playing = false;
  meter.join();
  // The tone's samples peak at 16000 / 32767, about 0.49, so the level has to read above the bare
  // sample peak.
  EXPECT_GT(peak_level, 0.5f);

  auto recording = rec->stop();
  ASSERT_TRUE(recording) << recording.error().message();
  const auto& s = recording->samples;
  // The capture ran longer than the tone; a null sink's monitor delivers
  // nothing while nothing plays, so the take is about the tone's length.
  EXPECT_GT(std::chrono::duration<double>(recording->duration).count(), 1.2);
  // One second is 16000 samples; up to 200 of them, 12.5 ms, may be missing.
  EXPECT_GE(s.size(), 15800u);

  // The tone: about one second of non-silence at 440 Hz.
  std::size_t first = s.size(), last = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::abs(s[i]) > 0.05f) {
      first = std::min(first, i);
      last = i;
    }
  }
  // Without a loud sample, first stays at the size and last at 0, so the test stops here before it
  // divides by their distance.
  ASSERT_LT(first, last);
  EXPECT_NEAR(static_cast<double>(last - first) / 16000.0, 1.0, 0.03);
  int crossings = 0;
  for (std::size_t i = first + 1; i <= last; ++i) crossings += (s[i - 1] < 0.0f) != (s[i] < 0.0f);
  // A sine changes sign twice in each period, so 440 Hz gives about 880 crossings in a second;
  // half of that over the length is the frequency.
  EXPECT_NEAR(crossings / 2.0 / ((last - first) / 16000.0), 440.0, 5.0);
  float peak = 0.0f;
  for (std::size_t i = first; i <= last; ++i) peak = std::max(peak, std::abs(s[i]));
  EXPECT_NEAR(peak, 16000.0f / 32767.0f, 0.05f);

  while (auto block = rx.recv()) live.insert(live.end(), block->begin(), block->end());
  // With the queue drained, the live blocks and the finished recording must agree in length to
  // within 400 samples, or 25 ms.
  EXPECT_NEAR(static_cast<double>(live.size()), static_cast<double>(s.size()), 400.0);
}

// The span from the first to the last sample louder than the threshold, in seconds.
double loud_span(const std::vector<float>& samples, double rate, float threshold) {
  std::size_t first = samples.size(), last = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > threshold) {
      first = std::min(first, i);
      last = i;
    }
  }
  // Nothing loud, or a single loud sample, gives 0.0. Loud samples at 800 and 16800 give 1.0 at a
  // rate of 16000.
  return first < last ? static_cast<double>(last - first) / rate : 0.0;
}

TEST(VirtualMicrophone, RecordsSpeechForAsLongAsItPlays) {
  const std::string path = temp_dir() + "/speech.wav";
  ASSERT_EQ(run_tool({"espeak-ng", "-w", path, "hello world, this is a dictation test"}).status, 0);
  // espeak-ng writes 16-bit mono; find where its speech starts and ends.
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::uint32_t rate;
  // The rate is at byte 24 of the header. The spoken file is measured at its own rate and the
  // recording at 16000, so the two spans compare in seconds.
  std::memcpy(&rate, bytes.data() + 24, 4);
  std::vector<float> spoken((bytes.size() - 44) / 2);
  for (std::size_t i = 0; i < spoken.size(); ++i) {
    std::int16_t v;
    std::memcpy(&v, bytes.data() + 44 + 2 * i, 2);
    spoken[i] = v / 32767.0f;
  }
  const double expected = loud_span(spoken, rate, 0.02f);
  // A silent or very short speech file would make the comparison at the end say little.
  ASSERT_GT(expected, 1.0);

  auto [tx, rx] = make_channel<std::vector<float>>();
  // No name is given, so this test also covers recording from the default source.
  auto rec = Recorder::start_inner(std::nullopt, std::move(tx), true);
  ASSERT_TRUE(rec) << rec.error().message();
  ASSERT_EQ(run_tool({"paplay", "--device=virt_sink", path}).status, 0);
  play_silence(0.3, temp_dir());
  // Called for the wait alone: the check uses the samples that stop returns.
  receive_until_the_end(rx);
  auto recording = rec->stop();
  ASSERT_TRUE(recording) << recording.error().message();
  // Only the loud spans are compared, so silence before and after the speech does not count.
  EXPECT_NEAR(loud_span(recording->samples, 16000, 0.02f), expected, 0.05);
}

TEST(VirtualMicrophone, EightBitSourceIsRefusedByItsFormatName) {
  auto loaded =
      run_tool({"pactl", "load-module", "module-remap-source", "master=virt_sink.monitor", "source_name=mic_u8",
                "channels=1", "format=u8", "source_properties=device.description=EightBitMic"});
  ASSERT_EQ(loaded.status, 0);
  auto rec = Recorder::start_inner("EightBitMic", std::nullopt, true);
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().kind(), AudioError::Kind::UnsupportedSampleFormat);
  // The message must name the format the source offers, so the user can see why it was refused.
  EXPECT_EQ(rec.error().message(), "unsupported sample format U8");
  run_tool({"pactl", "unload-module", loaded.output.substr(0, loaded.output.find('\n'))});
}

TEST(VirtualMicrophone, UnknownMicrophoneIsNotFound) {
  // This differs from "VirtualMic" in case alone: names must match exactly, and a miss must not
  // fall back to the default.
  auto rec = Recorder::start_inner("virtualmic", std::nullopt, true);
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().kind(), AudioError::Kind::DeviceNotFound);
}

TEST(VirtualMicrophone, MeetingFileReadsBackWindowByWindow) {
  // The test does not make the "meetings" folder, so starting the recorder has to.
  const auto path = std::filesystem::path(temp_dir()) / "meetings" / "1.wav";
  auto rec = wav::FileRecorder::start(std::nullopt, path);
  ASSERT_TRUE(rec) << rec.error().message();
  // Two seconds of tone for a check of one and a half: a loaded machine may connect the
  // stream late; the wait below covers a late end.
  play_tone(300.0, 2.0, 44100, 1, temp_dir());
  // 0.6 s is 9600 samples. Even with 4096 of them still in the writer's buffer, 5504 reach the
  // file, more than the 1600 the wait asks for.
  play_silence(0.6, temp_dir());
  wait_until_written(path);
  auto file = rec->stop();
  ASSERT_TRUE(file) << file.error().message();
  // A 44-byte header and two bytes for each sample, with nothing after them.
  EXPECT_EQ(std::filesystem::file_size(path), 44 + 2 * file->samples);
  // 24000 samples are the one and a half seconds.
  EXPECT_GE(file->samples, 24000u);

  std::ifstream in(path, std::ios::binary);
  std::uint32_t sizes[2];
  in.seekg(4);
  in.read(reinterpret_cast<char*>(&sizes[0]), 4);
  in.seekg(40);
  in.read(reinterpret_cast<char*>(&sizes[1]), 4);
  // Both sizes were 0 during the recording, so these checks show that stopping filled them in.
  EXPECT_EQ(sizes[0], 36 + 2 * file->samples);
  EXPECT_EQ(sizes[1], 2 * file->samples);

  auto windows = wav::WavWindows::open(path, std::chrono::seconds(1));
  ASSERT_TRUE(windows) << windows.error();
  std::uint64_t total = 0, expected_start = 0;
  float peak = 0.0f;
  while (true) {
    auto w = windows->next();
    ASSERT_TRUE(w) << w.error();
    // An empty optional is the normal end; a failure is caught by the assertion before it.
    if (!*w) break;
    // Windows of one second start at 0, 1000, 2000 ms and so on; the last may be shorter, which
    // does not affect its start.
    EXPECT_EQ((*w)->start_ms, expected_start);
    expected_start += 1000;
    total += (*w)->samples.size();
    for (float x : (*w)->samples) peak = std::max(peak, std::abs(x));
  }
  // The windows together must hold each sample of the file once, with none lost or repeated at
  // their borders.
  EXPECT_EQ(total, file->samples);
  EXPECT_NEAR(peak, 16000.0f / 32767.0f, 0.05f);
}

TEST(VirtualMicrophone, MeetingsTakeOneOrTwoChannelsAndRefuseMore) {
  for (const char* channels : {"2", "4"}) {
    const std::string name = std::string("Mic") + channels + "ch";
    auto loaded = run_tool({"pactl", "load-module", "module-remap-source", "master=virt_sink.monitor",
                            std::string("source_name=mic") + channels, std::string("channels=") + channels,
                            "source_properties=device.description=" + name});
    ASSERT_EQ(loaded.status, 0);
    const auto path = std::filesystem::path(temp_dir()) / (name + ".wav");
    auto rec = wav::FileRecorder::start(name, path);
    if (std::string(channels) == "2") {
      ASSERT_TRUE(rec) << rec.error().message();
      play_tone(500.0, 0.3, 48000, 2, temp_dir());
      play_silence(0.6, temp_dir());
      wait_until_written(path);
      auto file = rec->stop();
      ASSERT_TRUE(file) << file.error().message();
      // The tone alone is 4800 samples at 16 kHz; the lower bound leaves room for a stream that
      // connects late.
      EXPECT_GT(file->samples, 4000u);
    } else {
      ASSERT_FALSE(rec);
      EXPECT_EQ(rec.error().message(),
                "Meeting capture requires mono input; select a mono device until separate channel capture is "
                "available.");
      // A refused meeting must not leave an empty recording behind.
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    run_tool({"pactl", "unload-module", loaded.output.substr(0, loaded.output.find('\n'))});
  }
}

// A monitor made the default source while a microphone is plugged in (as a
// desktop may leave it): dictation and meetings record the microphone.
TEST(VirtualMicrophone, AMonitorDefaultGivesWayToTheMicrophone) {
  ASSERT_EQ(run_tool({"pactl", "set-default-source", "virt_sink.monitor"}).status, 0);
  // A destructor restores the default even when a failed assertion returns early, so later tests
  // find the microphone they expect.
  struct Restore {
    ~Restore() { run_tool({"pactl", "set-default-source", "virt_mic"}); }
  } restore;
  EXPECT_EQ(list_input_devices(), std::vector<std::string>{"VirtualMic"});

  const auto path = std::filesystem::path(temp_dir()) / "monitor-default.wav";
  auto meeting = wav::FileRecorder::start(std::nullopt, path);
  ASSERT_TRUE(meeting) << meeting.error().message();
  play_tone(300.0, 1.0, 44100, 1, temp_dir());
  play_silence(0.6, temp_dir());
  wait_until_written(path);
  auto file = meeting->stop();
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_GT(file->samples, 0u);

  auto dictation = Recorder::start_inner(std::nullopt, std::nullopt, true);
  ASSERT_TRUE(dictation) << dictation.error().message();
  // The dictation recorder gets no sound here: that it starts and stops is the whole check.
  ASSERT_TRUE(dictation->stop());
}

// The sound server of a computer without a microphone: the virtual
// microphone is taken away, so the null sink's monitor becomes the default
// source. Nothing may record it.
class OnlyANullSink : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto modules = run_tool({"pactl", "list", "short", "modules"});
    std::istringstream lines(modules.output);
    for (std::string line; std::getline(lines, line);) {
      // The short list has tabs between its fields and the module's number first, so the text
      // before the first tab is what unload-module takes.
      if (line.find("source_name=virt_mic") != std::string::npos) module_ = line.substr(0, line.find('\t'));
    }
    // A failure here skips the test's body, while TearDown still runs and finds the number empty.
    ASSERT_FALSE(module_.empty()) << modules.output;
    ASSERT_EQ(run_tool({"pactl", "unload-module", module_}).status, 0);
    ASSERT_EQ(run_tool({"pactl", "set-default-source", "virt_sink.monitor"}).status, 0);
  }
  void TearDown() override {
    // An empty number means that no microphone was taken away, and loading one would add a second.
    if (module_.empty()) return;
    // The source and its description must be the ones the other tests use, "virt_mic" and
    // "VirtualMic". Loading it does not make it the default, so that is set next.
    run_tool({"pactl", "load-module", "module-remap-source", "master=virt_sink.monitor", "source_name=virt_mic",
              "channels=1", "channel_map=mono", "source_properties=device.description=VirtualMic"});
    run_tool({"pactl", "set-default-source", "virt_mic"});
  }

 private:
  std::string module_;
};

TEST_F(OnlyANullSink, NoMicrophoneIsOfferedOrOpened) {
  const auto info = run_tool({"pactl", "get-default-source"});
  // Confirms the starting point: if the monitor were not the default source, the refusals below
  // would prove nothing.
  ASSERT_EQ(info.output.substr(0, info.output.find('\n')), "virt_sink.monitor");

  EXPECT_EQ(list_input_devices(), std::vector<std::string>{});

  auto dictation = Recorder::start_inner(std::nullopt, std::nullopt, true);
  ASSERT_FALSE(dictation);
  // Without a name the error is NoInputDevice; a name that matches nothing gives DeviceNotFound
  // instead, as below.
  EXPECT_EQ(dictation.error().kind(), AudioError::Kind::NoInputDevice);

  // A chosen microphone that has gone, and its fall-back to the default.
  auto chosen = Recorder::start_inner("VirtualMic", std::nullopt, true);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().kind(), AudioError::Kind::DeviceNotFound);

  const auto path = std::filesystem::path(temp_dir()) / "no-mic.wav";
  auto meeting = wav::FileRecorder::start(std::nullopt, path);
  ASSERT_FALSE(meeting);
  EXPECT_EQ(meeting.error().kind(), AudioError::Kind::NoInputDevice);
  // The device has to be refused without leaving a file at the meeting's path.
  EXPECT_FALSE(std::filesystem::exists(path));

  // The monitor by its own name is no microphone either.
  auto monitor = Recorder::start_inner("Monitor of Null Output", std::nullopt, true);
  ASSERT_FALSE(monitor);
  EXPECT_EQ(monitor.error().kind(), AudioError::Kind::DeviceNotFound);
}

}  // namespace
}  // namespace vocira_audio::testing
