// The helper protocol run in-process with a scripted engine: request
// checks and their order, frames, exit statuses, clipping and segments.
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "temp_dir.hpp"
#include "vocira/diarizer/helper.hpp"
#include "vocira/diarizer/request.hpp"

namespace vocira_diarizer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An engine that reports a few fractions and returns what the test scripted.
struct Script {
  // Times are in seconds from the start of the samples the engine is given, not of the whole
  // recording.
  std::vector<EngineSegment> segments;
  // Each of the three flags breaks a different step of label: making the engine, loading its
  // models, or diarizing.
  bool fail_create = false;
  bool fail_load = false;
  bool fail_diarize = false;
  // With label's mapping these come out as 5, 50 and 95 percent.
  std::vector<double> fractions = {0.0, 0.5, 1.0};
  // What the engine saw.
  std::size_t samples_seen = 0;
  // Written by diarize, so it keeps its defaults when a run ends before the engine is asked for
  // labels.
  EngineOptions options_seen;
};

// Plays back a Script and records what it was called with. The helper owns the engine and destroys
// it before returning, so everything a test wants to inspect has to live in the Script.
class FakeEngine : public Engine {
 public:
  explicit FakeEngine(Script& script) : script_(script) {}
  vocira_core::Status load_models() override {
    if (script_.fail_load) return vocira_core::Err("no models");
    return {};
  }
  vocira_core::Result<std::vector<EngineSegment>> diarize(std::span<const float> samples,
                                                          const EngineOptions& options,
                                                          const std::function<void(double)>& progress) override {
    script_.samples_seen = samples.size();
    script_.options_seen = options;
    // Progress is reported before the scripted failure, so a failing run still sends progress
    // frames ahead of its error.
    for (double f : script_.fractions) progress(f);
    if (script_.fail_diarize) return vocira_core::Err("engine failed");
    return script_.segments;
  }

 private:
  // A reference, so the Script must outlive the engine; the fixture holds it as a member.
  Script& script_;
};

// Writes a 16-bit PCM file with a quiet sine wave. `frames` counts samples per channel, so two
// channels need twice as many values. FakeEngine looks at the number of samples and not at their
// content.
void write_wav(const fs::path& path, int rate, int channels, int frames) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // A fatal assertion returns from this function alone; the calling test goes on and then fails on
  // the missing file.
  ASSERT_NE(file, nullptr);
  std::vector<float> data(static_cast<std::size_t>(frames) * channels);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  sf_writef_float(file, data.data(), frames);
  sf_close(file);
}

// What one run left behind: the exit status, the parsed output lines, and the raw bytes for checks
// that parsing would hide, such as spacing.
struct Outcome {
  int status = -1;
  std::vector<json> frames;
  std::string raw;

  // Keeps the order of output, so a test can compare the whole progress sequence at once.
  std::vector<int> percents() const {
    std::vector<int> out;
    for (const auto& f : frames) if (f["type"] == "progress") out.push_back(f["percent"]);
    return out;
  }
  // Needs at least one frame, since back() on an empty vector is undefined.
  const json& last() const { return frames.back(); }
};

// Gives each test a fresh folder with a ten-second mono recording and an empty models folder, and
// runs the helper in-process on them. The models folder may stay empty because the path check asks
// for a directory and FakeEngine opens no files.
class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "models");
    write_wav(audio_, 16000, 1, 16000 * 10);
  }

  json base_request() const { return {{"audioPath", audio_.string()}, {"modelDir", (dir_ / "models").string()}}; }

  // Input and output are plain files, not pipes, so a single thread can write the request, run the
  // helper to its end and then read the output without blocking.
  Outcome run(const std::string& input) {
    // The stream below is a temporary, so the request is flushed and closed before the file is
    // opened for reading.
    fs::path in = dir_ / "in.txt", out = dir_ / "out.txt";
    { std::ofstream(in, std::ios::binary) << input; }
    int in_fd = ::open(in.c_str(), O_RDONLY);
    // Truncation matters when a test runs the helper twice: a shorter second output would
    // otherwise keep the tail of the first.
    int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Makes a new engine for each run, while the Script behind it is shared, so its recorded
    // values are those of the latest run that reached diarize.
    auto factory = [this](const fs::path&) -> vocira_core::Result<std::unique_ptr<Engine>> {
      if (script_.fail_create) return vocira_core::Err("cannot create");
      return std::unique_ptr<Engine>(new FakeEngine(script_));
    };
    Outcome result;
    result.status = run_helper(in_fd, out_fd, factory);
    ::close(in_fd);
    ::close(out_fd);
    std::ifstream text(out, std::ios::binary);
    std::stringstream all;
    all << text.rdbuf();
    result.raw = all.str();
    std::istringstream lines(result.raw);
    // Each line has to be complete JSON by itself; parse throws on anything else and fails the
    // test.
    for (std::string line; std::getline(lines, line);) result.frames.push_back(json::parse(line));
    return result;
  }
  // The line feed after the JSON is whitespace to the parser.
  Outcome run(const json& request) { return run(request.dump() + "\n"); }

  // Members are initialized in the order they are declared, and each path is built from the one
  // before it, so this order must stay.
  vocira_test::TempDir temp_{"diarizer-test"};
  fs::path dir_ = temp_.path();
  fs::path audio_ = dir_ / "talk.wav";
  Script script_;
};

// Fits refusals made before label starts, where the error is the one and only frame. The size is a
// fatal check because last() must not run on an empty list.
void expect_error(const Outcome& r, const std::string& message) {
  EXPECT_EQ(r.status, kExitError);
  ASSERT_EQ(r.frames.size(), 1u) << r.raw;  // no progress before a refused request
  EXPECT_EQ(r.last()["type"], "error");
  EXPECT_EQ(r.last()["message"], message);
}

TEST_F(HelperTest, RequestRefusalsInCheckOrder) {
  struct Case {
    const char* name;
    json changes;  // merged into the base request
    const char* reason;
  };
  // Where a case holds two faults, the expected reason is that of the earlier check. With both
  // paths relative, for example, the audio path is reported, as check_request_paths looks at it
  // first.
  const std::vector<Case> cases = {
      {"unknown key", {{"language", "en"}}, "unknown request option"},
      {"string where a number belongs", {{"sampleRate", "16000"}}, "could not parse the request"},
      {"fraction where an integer belongs", {{"fixedSpeakers", 2.5}}, "could not parse the request"},
      {"number as a flag", {{"exclusiveReconciliation", 1}}, "could not parse the request"},
      {"float out of range", {{"clusterThreshold", 1e300}}, "could not parse the request"},
      {"missing audio path", {{"audioPath", nullptr}}, "could not parse the request"},
      {"sample rate", {{"sampleRate", 44100}}, "sampleRate must be 16000 (output analysis rate)"},
      // The rate is checked before the counts.
      {"rate before counts", {{"sampleRate", 8000}, {"fixedSpeakers", 0}}, "sampleRate must be 16000 (output analysis rate)"},
      {"fixed 0", {{"fixedSpeakers", 0}}, "speaker count must be in 1...32"},
      {"fixed 33", {{"fixedSpeakers", 33}}, "speaker count must be in 1...32"},
      {"max out of range before range", {{"minSpeakers", 2}, {"maxSpeakers", 40}}, "speaker count must be in 1...32"},
      {"a range", {{"minSpeakers", 2}, {"maxSpeakers", 4}}, "speaker ranges are unsupported; supply fixedSpeakers or equal bounds"},
      {"max alone", {{"maxSpeakers", 4}}, "speaker ranges are unsupported; supply fixedSpeakers or equal bounds"},
      {"fixed differs", {{"minSpeakers", 3}, {"maxSpeakers", 3}, {"fixedSpeakers", 2}}, "fixedSpeakers conflicts with speaker bounds"},
      {"cluster size 0", {{"minClusterSize", 0}}, "minClusterSize must be positive"},
      {"cluster size with fixed", {{"minClusterSize", 2}, {"fixedSpeakers", 2}}, "minClusterSize > 1 conflicts with fixed speaker count"},
      {"cluster size with bounds", {{"minClusterSize", 2}, {"minSpeakers", 2}, {"maxSpeakers", 2}}, "minClusterSize > 1 conflicts with fixed speaker count"},
      {"negative threshold", {{"clusterThreshold", -0.5}}, "clusterThreshold must be finite and nonnegative"},
      {"ratio 1", {{"minActiveRatio", 1.0}}, "minActiveRatio must be in [0, 1)"},
      {"negative ratio", {{"minActiveRatio", -0.1}}, "minActiveRatio must be in [0, 1)"},
      {"negative clip start", {{"clipStartSeconds", -1}}, "clip start must be finite and nonnegative"},
      {"clip end equals start", {{"clipStartSeconds", 2}, {"clipEndSeconds", 2}}, "clip end must be finite and after start"},
      {"clip end zero", {{"clipEndSeconds", 0}}, "clip end must be finite and after start"},
      // Value checks come before path checks.
      {"values before paths", {{"audioPath", "relative.wav"}, {"minActiveRatio", 2}}, "minActiveRatio must be in [0, 1)"},
      {"relative audio", {{"audioPath", "talk.wav"}, {"modelDir", "models"}}, "audioPath must be absolute"},
      {"relative models", {{"modelDir", "models"}}, "modelDir must be absolute"},
      {"missing audio", {{"audioPath", "/nonexistent/talk.wav"}}, "audioPath does not exist"},
      {"missing models", {{"modelDir", "/nonexistent/models"}}, "modelDir does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each case, so changes do not carry over to the next one.
    json request = base_request();
    // Assignment adds a key or replaces its value; a null for audioPath therefore takes the place
    // of the valid path and reads as missing.
    for (const auto& [key, value] : c.changes.items()) request[key] = value;
    expect_error(run(request), std::string("bad request: ") + c.reason);
  }
}

TEST_F(HelperTest, UnparseableInputs) {
  // The array and the number are valid JSON but not objects, hence the other message. The byte
  // \xff is not valid UTF-8, so the parser rejects it. The last input is ten bytes over the cap
  // and goes through the draining in read_all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "could not parse the request"},
      {"{\"audioPath\":", "could not parse the request"},
      {"[1,2]", "unknown request option"},
      {"42", "unknown request option"},
      {std::string("{\"audioPath\":\"/a\xff\"}"), "could not parse the request"},
      {std::string(kMaxRequestBytes + 10, ' '), "could not parse the request"},
  };
  for (const auto& [input, reason] : cases) {
    // Cut to 40 characters so that the oversized input does not flood a failure report.
    SCOPED_TRACE(input.substr(0, 40));
    expect_error(run(input), "bad request: " + reason);
  }
}

TEST_F(HelperTest, FoldersAndPlainFilesAreTellApart) {
  json request = base_request();
  // Both paths exist, so stat succeeds and it is the directory test that refuses them.
  request["audioPath"] = (dir_ / "models").string();
  expect_error(run(request), "bad request: audioPath does not exist");
  request = base_request();
  request["modelDir"] = audio_.string();
  expect_error(run(request), "bad request: modelDir does not exist");
}

TEST_F(HelperTest, NormalRunReportsProgressThenSortedSegments) {
  // Given out of time order, so the expected list also proves the sorting.
  script_.segments = {
      {3.0, 4.5, {1}},
      {0.5, 2.0, {0}},
      {2.5, 2.5004, {0}},       // shorter than a millisecond: dropped
      {2.0, 3.0, {1, 0}},       // overlap: one segment per speaker, in the engine's order
      {9.5, 12.0, {12}},        // end clamped to the recording
  };
  json request = base_request();
  request["sampleRate"] = nullptr;  // null is absent
  Outcome r = run(request);
  EXPECT_EQ(r.status, kExitResult);
  // label itself sends 0, 2 and 5, the engine's fractions add 5, 50 and 95, and 100 follows once
  // the segments are built. The repeated 5 is the end of model loading followed by the fraction 0.
  EXPECT_EQ(r.percents(), (std::vector<int>{0, 2, 5, 5, 50, 95, 100}));
  ASSERT_EQ(r.last()["type"], "result");
  json expected = json::array({
      {{"startMs", 500}, {"endMs", 2000}, {"speaker", "SPEAKER_00"}},
      {{"startMs", 2000}, {"endMs", 3000}, {"speaker", "SPEAKER_01"}},
      {{"startMs", 2000}, {"endMs", 3000}, {"speaker", "SPEAKER_00"}},
      {{"startMs", 3000}, {"endMs", 4500}, {"speaker", "SPEAKER_01"}},
      {{"startMs", 9500}, {"endMs", 10000}, {"speaker", "SPEAKER_12"}},
  });
  EXPECT_EQ(r.last()["segments"], expected);
  // Every line is compact JSON and a single line feed.
  EXPECT_EQ(r.raw.find(' '), std::string::npos);
  EXPECT_EQ(r.raw.back(), '\n');
  // Ten seconds at 16000 samples per second; without clip bounds the engine gets the whole
  // recording.
  EXPECT_EQ(script_.samples_seen, 160000u);
  // The request leaves this key out, and engine_options then falls back to true.
  EXPECT_TRUE(script_.options_seen.exclusive_reconciliation);
  EXPECT_FALSE(script_.options_seen.speakers);
}

TEST_F(HelperTest, TuningKeysReachTheEngine) {
  json request = base_request();
  // A cluster size of 1 is the one size that may accompany a speaker count.
  request.update({{"minSpeakers", 3}, {"maxSpeakers", 3}, {"clusterThreshold", 0.7},
                  {"minActiveRatio", 0.25}, {"exclusiveReconciliation", false}, {"minClusterSize", 1}});
  ASSERT_EQ(run(request).status, kExitResult);
  // Equal bounds reach the engine as one speaker count.
  EXPECT_EQ(script_.options_seen.speakers, 3);
  // The fallback of -1 turns a missing value into a failed comparison instead of reading an empty
  // optional. The value was narrowed from double to float on the way, hence the float comparison.
  EXPECT_FLOAT_EQ(script_.options_seen.cluster_threshold.value_or(-1), 0.7f);
  EXPECT_FLOAT_EQ(script_.options_seen.min_active_ratio.value_or(-1), 0.25f);
  EXPECT_EQ(script_.options_seen.min_cluster_size, 1);
  EXPECT_FALSE(script_.options_seen.exclusive_reconciliation);

  request = base_request();
  // Serialized as 2.0, which read_integer turns into 2; the refusal then comes from
  // validate_request and not from the parser.
  request.update({{"fixedSpeakers", 2}, {"minClusterSize", 2.0e0}});
  // minClusterSize 2 with a fixed count is refused even when written as 2.0.
  expect_error(run(request), "bad request: minClusterSize > 1 conflicts with fixed speaker count");
  request = base_request();
  request["fixedSpeakers"] = 2;
  ASSERT_EQ(run(request).status, kExitResult);
  EXPECT_EQ(script_.options_seen.speakers, 2);
}

TEST_F(HelperTest, ClippedRunReportsTimesOfTheWholeRecording) {
  // Times count from the clip start at 6 s. 0.0 to 1.0 becomes 6000 to 7000 ms; 1.5 to 99.0
  // becomes 7500 to 105000 and is cut to the clip end at 8500; -7.0 to -6.5 becomes -1.0 to -0.5
  // s, and both ends fall to 0.
  script_.segments = {{0.0, 1.0, {0}}, {1.5, 99.0, {1}}, {-7.0, -6.5, {0}}};  // before the recording: dropped
  json request = base_request();
  request.update({{"clipStartSeconds", 6.0}, {"clipEndSeconds", 8.5}});
  Outcome r = run(request);
  ASSERT_EQ(r.status, kExitResult);
  // (8.5 - 6.0) * 16000 = 40000 samples.
  EXPECT_EQ(script_.samples_seen, 40000u);
  json expected = json::array({{{"startMs", 6000}, {"endMs", 7000}, {"speaker", "SPEAKER_00"}},
                               {{"startMs", 7500}, {"endMs", 8500}, {"speaker", "SPEAKER_01"}}});
  EXPECT_EQ(r.last()["segments"], expected);

  // An end of -1 means that no end key is sent. The pairs are a start exactly at the recording's
  // end, an end half a second past it, and a clip wholly beyond it.
  for (auto [start, end] : {std::pair{10.0, -1.0}, std::pair{0.0, 10.5}, std::pair{12.0, 13.0}}) {
    request = base_request();
    request["clipStartSeconds"] = start;
    if (end > 0) request["clipEndSeconds"] = end;
    Outcome refused = run(request);
    EXPECT_EQ(refused.status, kExitError);
    // The duration is known only after decoding, so 0 percent has already gone out and
    // expect_error would not fit here.
    EXPECT_EQ(refused.percents(), std::vector<int>{0});
    EXPECT_EQ(refused.last()["message"], "bad request: clip bounds exceed audio duration");
  }
}

TEST_F(HelperTest, EmptyRecordingGivesAnEmptyResultAtOnce) {
  // Replaces the fixture's recording with a valid file that holds no frames.
  write_wav(audio_, 16000, 1, 0);
  Outcome r = run(base_request());
  EXPECT_EQ(r.status, kExitResult);
  // No 2 percent follows, since label returns before it makes an engine.
  EXPECT_EQ(r.percents(), std::vector<int>{0});
  EXPECT_EQ(r.last(), (json{{"type", "result"}, {"segments", json::array()}}));

  // A clip too short to hold one sample.
  write_wav(audio_, 16000, 1, 16000);
  json request = base_request();
  // The end is after the start, so validation passes, but 0.5 * 16000 = 8000 and 0.50001 * 16000 =
  // 8000.16 both cut to sample 8000.
  request.update({{"clipStartSeconds", 0.5}, {"clipEndSeconds", 0.50001}});
  r = run(request);
  EXPECT_EQ(r.status, kExitResult);
  EXPECT_EQ(r.last()["segments"], json::array());
}

TEST_F(HelperTest, RecordingsOfOtherFormats) {
  write_wav(audio_, 44100, 1, 44100 * 2);
  Outcome r = run(base_request());
  ASSERT_EQ(r.status, kExitResult);
  // Two seconds are about 32000 samples after conversion to 16000 Hz; the test allows 64 samples,
  // or 4 ms, either way.
  EXPECT_NEAR(static_cast<double>(script_.samples_seen), 32000.0, 64.0);

  // Two channels pass the request checks and are refused when the audio is loaded, after the first
  // progress frame.
  write_wav(audio_, 16000, 2, 16000);
  r = run(base_request());
  EXPECT_EQ(r.status, kExitError);
  EXPECT_EQ(r.percents(), std::vector<int>{0});
  EXPECT_EQ(r.last()["message"],
            "bad request: multichannel audio requires separate track selection before diarization");

  { std::ofstream(audio_, std::ios::binary) << "not audio at all"; }
  // The file exists, so the path check passes and decoding fails. That is not blamed on the
  // request, so the message has no "bad request" prefix.
  r = run(base_request());
  EXPECT_EQ(r.last()["message"], "could not read the recording: unable to decode local audio");
}

TEST_F(HelperTest, EngineFailuresAreGeneric) {
  // Pointers to members let one loop set a different flag in each pass.
  for (auto flag : {&Script::fail_create, &Script::fail_load, &Script::fail_diarize}) {
    // Clears the flag set in the previous pass, so each failure is tested alone.
    script_ = Script{};
    script_.*flag = true;
    Outcome r = run(base_request());
    EXPECT_EQ(r.status, kExitError);
    // The three failures give the same line; the engine's own texts, such as "no models", do not
    // reach the output.
    EXPECT_EQ(r.last(), (json{{"type", "error"}, {"message", "local diarization failed"}}));
  }
}

TEST_F(HelperTest, ClosedReaderEndsWithStatusTwo) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // By default, writing to a pipe without a reader would kill the test process with SIGPIPE.
  // Ignored, the signal becomes an EPIPE error that the writer can report.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  fs::path in = dir_ / "in.txt";
  { std::ofstream(in) << base_request().dump(); }
  int in_fd = ::open(in.c_str(), O_RDONLY);
  // Calls the helper directly because run() sends the output to a file, which has no reader to
  // lose.
  int status = run_helper(in_fd, fds[1], [this](const fs::path&) -> vocira_core::Result<std::unique_ptr<Engine>> {
    return std::unique_ptr<Engine>(new FakeEngine(script_));
  });
  ::signal(SIGPIPE, old);
  ::close(in_fd);
  ::close(fds[1]);
  // The write of 0 percent fails, so label returns a Stop without an error and exit_status picks
  // this status.
  EXPECT_EQ(status, kExitBrokenPipe);
  EXPECT_EQ(script_.samples_seen, 0u);  // it stopped at its first line
}

}  // namespace
}  // namespace vocira_diarizer
