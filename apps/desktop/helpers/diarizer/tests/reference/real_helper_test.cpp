// The real vocira-diarizer program end to end on a recording of the
// shared diarization set.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The status stays -1 when the program was ended by a signal and so has no exit status.
struct Outcome {
  int status = -1;
  std::vector<json> frames;
};

// Runs the helper with `request` on its input; `close_output` closes the
// reading end of its output before it starts.
Outcome run_helper(const std::string& request, bool close_output = false) {
  int in[2], out[2];
  // Close-on-exec drops the child's copies of both pipes, while the descriptors made by dup2 do
  // not inherit the flag. A writing end left open in the child would keep it from ever seeing the
  // end of its input.
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  // The child goes straight to exec; if that fails, _exit(127) ends it without running the test
  // program's own cleanup, and the parent sees 127.
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execl(VOCIRA_DIARIZER_PATH, "vocira-diarizer", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Closed before the request is sent, so the helper cannot get a frame through before the pipe
  // breaks.
  if (close_output) ::close(out[0]);
  // Closing in[1] afterwards marks the end of the request, which the helper's read loop waits for.
  EXPECT_EQ(::write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ::close(in[1]);
  std::string text;
  if (!close_output) {
    char buffer[4096];
    // Read to the end before waitpid: waiting first could hang both sides if the output filled the
    // pipe.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) outcome.frames.push_back(json::parse(line));
  return outcome;
}

// Returns an empty path when the variable is unset or the recording is missing.
fs::path shared_recording(const char* name) {
  const char* shared = std::getenv("VOCIRA_SHARED");
  if (!shared) return {};
  fs::path path = fs::path(shared) / "testdata" / "diarization" / name;
  // Made absolute because the helper refuses relative paths, and the variable may hold one.
  return fs::exists(path) ? fs::absolute(path) : fs::path{};
}

TEST(RealHelper, LabelsTwoSpeakersOfARecording) {
  fs::path audio = shared_recording("two_long_turns.wav");
  if (audio.empty()) GTEST_SKIP() << "shared diarization set not found";
  // The null counts read as absent, so the engine has to find the number of speakers itself. For
  // modelDir the path checks ask just for an existing absolute folder.
  json request = {{"audioPath", audio.string()}, {"sampleRate", 16000}, {"minSpeakers", nullptr},
                  {"maxSpeakers", nullptr}, {"modelDir", fs::temp_directory_path().string()}};
  Outcome r = run_helper(request.dump() + "\n");
  ASSERT_EQ(r.status, 0);
  ASSERT_FALSE(r.frames.empty());
  const json& result = r.frames.back();
  ASSERT_EQ(result["type"], "result");
  std::set<std::string> speakers;
  std::uint64_t speech_ms = 0, previous_start = 0;
  for (const auto& s : result["segments"]) {
    speakers.insert(s["speaker"].get<std::string>());
    EXPECT_LT(s["startMs"].get<std::uint64_t>(), s["endMs"].get<std::uint64_t>());
    // Equal starts are allowed, since overlapping speakers can begin together.
    EXPECT_GE(s["startMs"].get<std::uint64_t>(), previous_start);
    previous_start = s["startMs"];
    // Adds up segment lengths, so time in which two speakers overlap counts twice.
    speech_ms += s["endMs"].get<std::uint64_t>() - s["startMs"].get<std::uint64_t>();
  }
  EXPECT_EQ(speakers, (std::set<std::string>{"SPEAKER_00", "SPEAKER_01"}));
  // 44.2 s of the 50.3 s are speech.
  EXPECT_NEAR(static_cast<double>(speech_ms), 44200.0, 4000.0);
  std::vector<int> percents;
  for (const auto& f : r.frames) if (f["type"] == "progress") percents.push_back(f["percent"]);
  // label sends 0, 2, 5 and 100 on a full run; how many reports come between the last two is up to
  // the engine.
  ASSERT_GE(percents.size(), 4u);
  EXPECT_EQ(percents[0], 0);
  EXPECT_EQ(percents[1], 2);
  EXPECT_EQ(percents[2], 5);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

  // A fixed count is obeyed.
  request["minSpeakers"] = 3;
  // Both bounds change together, because validate_request refuses unequal ones.
  request["maxSpeakers"] = 3;
  r = run_helper(request.dump() + "\n");
  ASSERT_EQ(r.status, 0);
  speakers.clear();
  for (const auto& s : r.frames.back()["segments"]) speakers.insert(s["speaker"].get<std::string>());
  // Three labels must appear although the recording holds two speakers.
  EXPECT_EQ(speakers.size(), 3u);
}

TEST(RealHelper, ExitStatuses) {
  fs::path audio = shared_recording("single_speaker.wav");
  if (audio.empty()) GTEST_SKIP() << "shared diarization set not found";
  json request = {{"audioPath", audio.string()}, {"modelDir", fs::temp_directory_path().string()}};
  // Status 2 is the broken-pipe ending.
  EXPECT_EQ(run_helper(request.dump(), /*close_output=*/true).status, 2);
  // The required paths are missing too, but key names are checked first, so the unknown option is
  // what gets reported.
  Outcome refused = run_helper("{\"language\":\"en\"}");
  EXPECT_EQ(refused.status, 1);
  ASSERT_EQ(refused.frames.size(), 1u);
  EXPECT_EQ(refused.frames[0]["message"], "bad request: unknown request option");
}

// Writes `copies` copies of a recording one after another into `out`.
bool write_repeated(const fs::path& source, int copies, const fs::path& out) {
  SF_INFO info{};
  SNDFILE* in = sf_open(source.c_str(), SFM_READ, &info);
  if (!in) return false;
  // A frame holds one sample per channel, so the buffer needs frames times channels.
  std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
  bool read = sf_readf_short(in, samples.data(), info.frames) == info.frames;
  sf_close(in);
  if (!read) return false;
  // The output is 16-bit PCM WAV whatever the source format; rate and channel count are carried
  // over.
  SF_INFO format{};
  format.samplerate = info.samplerate;
  format.channels = info.channels;
  format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* wav = sf_open(out.c_str(), SFM_WRITE, &format);
  if (!wav) return false;
  bool written = true;
  // Stops at the first short write, and the file is still closed below.
  for (int c = 0; c < copies && written; ++c) {
    written = sf_writef_short(wav, samples.data(), info.frames) == info.frames;
  }
  sf_close(wav);
  return written;
}

// A long meeting must not find more speakers than a short one: the same
// recording played over and over for about ten minutes keeps its count.
TEST(RealHelper, LongRecordingsKeepTheirSpeakerCount) {
  struct Case {
    const char* recording;
    int copies;
    std::size_t speakers;
  };
  // Twelve copies of the 50.3 s recording last about 604 s.
  const Case cases[] = {
      {"two_long_turns", 12, 2}, {"single_speaker", 12, 1}, {"three_speakers", 12, 3}, {"four_speakers", 11, 4}};
  // One recording stands for the whole set: without it the test is skipped, but if just another is
  // missing, the test fails further down.
  if (shared_recording("two_long_turns.wav").empty()) GTEST_SKIP() << "shared diarization set not found";
  // The destructor also runs when a fatal assertion returns early, so the joined files do not stay
  // behind. The process id keeps parallel runs apart.
  struct TempFolder {
    fs::path path = fs::temp_directory_path() / ("vocira-long-" + std::to_string(::getpid()));
    TempFolder() { fs::create_directories(path); }
    ~TempFolder() { fs::remove_all(path); }
  } temp;
  const fs::path& folder = temp.path;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recording);
    fs::path audio = shared_recording((std::string(c.recording) + ".wav").c_str());
    ASSERT_FALSE(audio.empty());
    fs::path joined = folder / (std::string(c.recording) + ".wav");
    ASSERT_TRUE(write_repeated(audio, c.copies, joined));
    // The folder of joined recordings doubles as modelDir, since it is an existing directory.
    json request = {{"audioPath", joined.string()}, {"modelDir", folder.string()}};
    Outcome r = run_helper(request.dump() + "\n");
    ASSERT_EQ(r.status, 0);
    // Checked fatally because back() below needs at least one frame.
    ASSERT_FALSE(r.frames.empty());
    ASSERT_EQ(r.frames.back()["type"], "result");
    std::set<std::string> speakers;
    for (const auto& s : r.frames.back()["segments"]) speakers.insert(s["speaker"].get<std::string>());
    EXPECT_EQ(speakers.size(), c.speakers);
  }
}

}  // namespace
