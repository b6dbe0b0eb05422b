// Figures of the meeting pipeline:
//  - the real-time factor of processing a 10-minute recording (transcript in
//    600 s windows, speaker labels by the diarizer helper when one is found)
//    with random-weight speech models of the real "fast" and "small" sizes,
//    on 2 and 8 threads;
//  - how long a cancel takes to end the transcription of that recording,
//    asked at a few moments inside the first window;
//  - a 5 s dictation on the same engine, alone and while the recording is
//    being transcribed;
//  - list_meetings over 200 stored one-hour meetings, the first call (every
//    file read) and later calls (files unchanged).
//
// Needs VOCIRA_SHARED (the model generator and a diarization recording);
// models and meetings are generated under /tmp and removed afterwards.
//   meeting_bench [--list-only] [--threads 2,8] [--shapes fast,small]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_inputs.hpp"
#include "temp_dir.hpp"
#include "test_wav.hpp"
#include "vocira/core/meeting.hpp"
#include "vocira/core/meeting_store.hpp"
#include "vocira/desktop/meeting.hpp"
#include "vocira/desktop/meeting_views.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/diarize/helper_diarizer.hpp"
#include "vocira/diarize/locate_helper.hpp"
#include "vocira/stt/long_audio.hpp"
#include "vocira/stt/whisper_engine.hpp"

namespace {

namespace fs = std::filesystem;
namespace core = vocira_core::meeting;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point began) {
  return std::chrono::duration<double>(Clock::now() - began).count();
}

// A recording of `seconds`, made by repeating `speech` (a square wave when empty).
void write_recording(const fs::path& path, const std::vector<float>& speech, std::uint32_t seconds) {
  const std::uint32_t samples = seconds * 16000;
  if (speech.empty()) {
    vocira_test::write_wav(path, vocira_test::square_wave(samples));
    return;
  }
  // The reader scales by 1/32767, so this gives back the file's integers.
  std::vector<std::int16_t> out(samples);
  for (std::uint32_t i = 0; i < samples; ++i) {
    out[i] = static_cast<std::int16_t>(std::lround(speech[i % speech.size()] * 32767.0f));
  }
  vocira_test::write_wav(path, out);
}

// Cancel latency of the transcription, and a dictation beside it.
void bench_cancel_and_dictation(vocira_stt::whisper::WhisperEngine& engine, const fs::path& wav,
                                const std::string& shape, const std::string& threads,
                                const std::vector<float>& speech) {
  for (const double after_s : {1.0, 2.5, 4.0, 6.5}) {
    std::atomic<bool> cancel{false};
    Clock::time_point asked;
    std::thread job([&] {
      (void)vocira_stt::long_audio::transcribe_file_windowed(
          engine, wav, {}, vocira_desktop_lib::meeting::kWindow, [](std::uint8_t) {}, [&] { return cancel.load(); });
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(after_s));
    asked = Clock::now();
    cancel = true;
    job.join();
    std::printf("shape=%s threads=%s cancel asked %.1f s into the window took effect after %.3f s\n", shape.c_str(),
                threads.c_str(), after_s, seconds_since(asked));
  }

  std::vector<float> take(5 * 16000);
  for (std::size_t i = 0; i < take.size(); ++i) take[i] = speech.empty() ? 0.1f : speech[i % speech.size()];
  vocira_core::engine::TranscribeOptions english;
  english.language = "en";
  auto began = Clock::now();
  (void)engine.transcribe(take, english);
  const double alone_s = seconds_since(began);
  std::atomic<bool> stop{false};
  std::thread meeting([&] {
    (void)vocira_stt::long_audio::transcribe_file_windowed(
        engine, wav, english, vocira_desktop_lib::meeting::kWindow, [](std::uint8_t) {}, [&] { return stop.load(); });
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  began = Clock::now();
  (void)engine.transcribe(take, english);
  const double beside_s = seconds_since(began);
  stop = true;
  meeting.join();
  std::printf("shape=%s threads=%s dictation of 5 s: alone %.2f s, beside a meeting transcription %.2f s\n",
              shape.c_str(), threads.c_str(), alone_s, beside_s);
  std::fflush(stdout);
}

void bench_processing(const fs::path& scratch, const std::string& shared, const std::vector<std::string>& shapes,
                      const std::vector<std::string>& threads) {
  // Speech from the diarization set, repeated to ten minutes.
  std::vector<float> speech;
  for (const auto& entry : fs::directory_iterator(fs::path(shared) / "testdata" / "diarization")) {
    if (entry.path().extension() == ".wav") {
      speech = vocira_bench::read_speech(entry.path());
      if (!speech.empty()) break;
    }
  }
  const fs::path wav = scratch / "ten-minutes.wav";
  write_recording(wav, speech, 600);
  const auto helper = vocira_diarize::locate_helper(std::nullopt);
  std::printf("recording: 600 s (%s); diarizer: %s\n", speech.empty() ? "tone" : "speech from the diarization set",
              helper ? helper->c_str() : "none found (set VOCIRA_DIARIZER)");

  vocira_bench::for_each_engine(shared, scratch, shapes, threads, [&](const std::string& shape, const std::string& t,
                                                                     const auto& engine) {
    auto began = Clock::now();
    auto segments = vocira_stt::long_audio::transcribe_file_windowed(
        *engine, wav, {}, vocira_desktop_lib::meeting::kWindow, [](std::uint8_t) {}, [] { return false; });
    const double transcribe_s = seconds_since(began);
    double diarize_s = 0;
    if (helper) {
      vocira_diarize::HelperDiarizer diarizer(*helper, scratch);
      began = Clock::now();
      auto turns = diarizer.diarize(wav, {}, [](std::uint8_t) {}, [] { return false; });
      diarize_s = seconds_since(began);
      if (!turns) std::printf("  diarizer failed: %s\n", turns.error().text.c_str());
    }
    std::printf("shape=%s threads=%s transcribe=%.1f s (RTF %.3f, %zu segments) diarize=%.1f s (RTF %.4f) "
                "total RTF %.3f\n",
                shape.c_str(), t.c_str(), transcribe_s, transcribe_s / 600.0, segments ? segments->size() : 0,
                diarize_s, diarize_s / 600.0, (transcribe_s + diarize_s) / 600.0);
    std::fflush(stdout);
    bench_cancel_and_dictation(*engine, wav, shape, t, speech);
  });
}

// One hour: a segment every 3 s, a turn every 30 s, notes.
core::Meeting hour_meeting(std::uint64_t id) {
  core::Meeting m = core::new_meeting(id);
  m.duration_ms = 3'600'000;
  m.status = core::MeetingStatus::Done;
  for (std::uint64_t t = 0; t < 3'600'000; t += 3000) {
    m.segments.push_back({t, t + 2900, "We went over the plan for the next quarter and agreed on the budget."});
  }
  for (std::uint64_t t = 0; t < 3'600'000; t += 30'000) {
    m.turns.push_back({t, t + 30'000, (t / 30'000) % 3 == 0 ? "SPEAKER_00" : (t / 30'000) % 3 == 1 ? "SPEAKER_01" : "SPEAKER_02"});
  }
  m.apply_turns(m.turns);
  m.apply_summary({"## Decisions\n- The budget holds.\n- Speaker 1 owns the plan.", std::string("Quarter plan"), 3},
                  "gemma@bench", id, 1000);
  return m;
}

void bench_list(const fs::path& scratch) {
  setenv("VOCIRA_MEETINGS", "1", 1);
  auto state = vocira_desktop_lib::AppState::create(
      vocira_desktop_lib::Folders{scratch / "config", scratch / "data"}, {});
  if (!state) {
    std::printf("list: %s\n", state.error().c_str());
    return;
  }
  for (std::uint64_t i = 0; i < 200; ++i) (void)(*state)->meetings.save(hour_meeting(1'700'000'000'000 + i * 86'400'000));
  std::uint64_t bytes = 0;
  for (const auto& e : fs::directory_iterator((*state)->meetings.dir())) bytes += e.file_size();
  vocira_desktop_lib::commands::Services services{nullptr, *state, nullptr};
  auto began = Clock::now();
  auto first = vocira_desktop_lib::commands::list_meetings(services);
  const double cold_ms = seconds_since(began) * 1000;
  std::vector<double> warm;
  for (int i = 0; i < 20; ++i) {
    began = Clock::now();
    (void)vocira_desktop_lib::commands::list_meetings(services);
    warm.push_back(seconds_since(began) * 1000);
  }
  std::sort(warm.begin(), warm.end());
  began = Clock::now();
  const auto all = (*state)->meetings.list();
  const double store_ms = seconds_since(began) * 1000;
  std::printf("list_meetings: 200 one-hour meetings (%zu items, %.1f MB of files): first call %.1f ms, "
              "later calls median %.2f ms (max %.2f ms); reading every file through the store: %.1f ms (%zu)\n",
              first ? first->size() : 0, static_cast<double>(bytes) / 1e6, cold_ms, warm[warm.size() / 2],
              warm.back(), store_ms, all.size());
}

}  // namespace

int main(int argc, char** argv) {
  bool list_only = false;
  std::vector<std::string> threads = {"2", "8"};
  std::vector<std::string> shapes = {"fast", "small"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--list-only") list_only = true;
    if (arg == "--threads" && i + 1 < argc) threads = vocira_bench::split(argv[++i]);
    if (arg == "--shapes" && i + 1 < argc) shapes = vocira_bench::split(argv[++i]);
  }
  const vocira_test::TempDir temp("vocira-meeting-bench");
  const fs::path& scratch = temp.path();
  bench_list(scratch);
  const char* shared = std::getenv("VOCIRA_SHARED");
  if (!list_only) {
    if (shared == nullptr) {
      std::printf("processing: VOCIRA_SHARED is not set; skipped\n");
    } else {
      bench_processing(scratch, shared, shapes, threads);
    }
  }
  return 0;
}
