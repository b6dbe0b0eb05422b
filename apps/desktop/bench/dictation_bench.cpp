// Dictation speed, printed as figures:
//   - release to paste: from the key release (pipeline stop) to the paste
//     keystroke, for 3, 5 and 10 s takes, with random-weight models of the
//     "fast" and "small" shapes (real sizes) on 2, 4 and 8 threads; the
//     engine is warm, as after the start-up warm-up;
//   - press to first sample: from starting a recorder on the default
//     microphone to its first block of samples.
// Models are generated into a temporary folder and removed afterwards.
//
//   tools/testenv/run-in-desktop.sh --pulse --
//       build/<dir>/apps/desktop/vocira_dictation_bench /work/shared [fast,small] [2,4,8]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "bench_inputs.hpp"
#include "temp_dir.hpp"
#include "vocira/audio/channel.hpp"
#include "vocira/audio/recorder.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/state.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vocira_desktop_lib;

// Speech repeated to `seconds`.
std::vector<float> take_of(const std::vector<float>& speech, int seconds) {
  std::vector<float> out(static_cast<std::size_t>(seconds) * 16000);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = speech[i % speech.size()];
  return out;
}

struct NullApp : AppHandle {
  void deliver_event(std::string_view, std::string) override {}
  void show_main_window() override {}
  void hide_main_window() override {}
  std::optional<Rect> work_area_under_pointer() override { return std::nullopt; }
  std::optional<Rect> overlay_frame() override { return std::nullopt; }
  void move_overlay(int, int) override {}
  void show_overlay() override {}
  void hide_overlay() override {}
  void request_exit() override {}
};

struct ReadyTake : pipeline::Capture {
  explicit ReadyTake(std::vector<float> samples) : samples_(std::move(samples)) {}
  float level() const override { return 0; }
  std::chrono::steady_clock::time_point started() const override { return Clock::now(); }
  vocira_core::Result<vocira_audio::Recording, vocira_audio::AudioError> stop() override {
    const auto length = std::chrono::milliseconds(samples_.size() / 16);
    return vocira_audio::Recording{samples_, length};
  }
  std::vector<float> samples_;
};

// Release to paste through the pipeline with a warm engine; milliseconds.
double release_to_paste(const std::shared_ptr<AppState>& state, const std::vector<float>& samples) {
  std::mutex mutex;
  std::condition_variable pasted;
  std::optional<Clock::time_point> paste_at;
  bool ended = false;
  pipeline::Seams seams;
  seams.start_capture = [&](std::optional<std::string>)
      -> vocira_core::Result<std::unique_ptr<pipeline::Capture>, vocira_audio::AudioError> {
    return std::unique_ptr<pipeline::Capture>(std::make_unique<ReadyTake>(samples));
  };
  seams.load_engine = [](const fs::path&, const std::string&) -> vocira_core::Result<pipeline::EnginePtr> {
    return vocira_core::Err(std::string("the engine is loaded ahead"));
  };
  seams.paste = [&](std::string_view, bool) -> vocira_core::Result<void, vocira_inject::InjectError> {
    std::lock_guard lock(mutex);
    paste_at = Clock::now();
    ended = true;
    pasted.notify_all();
    return {};
  };
  seams.copy_to_clipboard = [](std::string) -> vocira_core::Status { return {}; };
  seams.frontmost_app_name = [] { return std::optional<std::string>(); };
  seams.spawn = [](std::function<void()>) {};  // no level meter, no return to idle
  pipeline::set_seams(std::move(seams));
  // The transcription job outlives this call by a little; it keeps using the handle.
  static NullApp app;
  state->set_phase(Phase::Idle);
  pipeline::start(app, state);
  const auto released = Clock::now();
  pipeline::stop(app, state);
  std::unique_lock lock(mutex);
  // An empty transcript never pastes: the phase returns to idle instead.
  while (!ended) {
    if (pasted.wait_for(lock, std::chrono::milliseconds(20)) == std::cv_status::timeout) {
      const auto phase = state->phase();
      if (phase == Phase::Idle || phase == Phase::Error) break;
    }
  }
  const auto end = paste_at ? *paste_at : Clock::now();
  lock.unlock();
  // Let the job record the dictation before the next one starts.
  while (state->phase() == Phase::Pasting || state->phase() == Phase::Transcribing) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::chrono::duration<double, std::milli>(end - released).count();
}

void bench_press_to_first_sample() {
  for (int round = 0; round < 5; ++round) {
    auto [sender, receiver] = vocira_audio::make_channel<std::vector<float>>();
    const auto pressed = Clock::now();
    auto recorder = vocira_audio::Recorder::start_inner(std::nullopt, std::move(sender), false);
    if (!recorder) {
      std::printf("press to first sample: no recorder: %s\n", recorder.error().message().c_str());
      return;
    }
    const auto started = Clock::now();
    auto chunk = receiver.recv_until(Clock::now() + std::chrono::seconds(2));
    const auto first = Clock::now();
    (void)recorder->stop();
    std::printf("press to first sample: %.1f ms (recorder start %.1f ms)%s\n",
                std::chrono::duration<double, std::milli>(first - pressed).count(),
                std::chrono::duration<double, std::milli>(started - pressed).count(), chunk ? "" : " (no samples)");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SHARED_DIR [shapes=fast,small] [threads=2,4,8]\n", argv[0]);
    return 2;
  }
  const std::string shared = argv[1];
  const auto shapes = vocira_bench::split(argc > 2 ? argv[2] : "fast,small");
  const auto threads = vocira_bench::split(argc > 3 ? argv[3] : "2,4,8");
  bench_press_to_first_sample();

  const auto speech = vocira_bench::read_speech(fs::path(shared) / "testdata" / "whisper" / "audio" / "jfk.wav");
  if (speech.empty()) {
    std::fprintf(stderr, "no speech in %s\n", shared.c_str());
    return 1;
  }
  const vocira_test::TempDir temp("vocira-dictation-bench");
  const fs::path& scratch = temp.path();
  const fs::path data = scratch / "data";
  auto state = *AppState::create(Folders{scratch / "config", data}, {});
  vocira_bench::for_each_engine(shared, scratch, shapes, threads, [&](const std::string& shape, const std::string& t,
                                                                     const auto& engine) {
    {
      auto guard = state->settings_store.lock.lock();
      state->settings_store.value.local_model = shape;
    }
    state->engine.put("local:" + shape, engine);
    for (int seconds : {3, 5, 10}) {
      const auto samples = take_of(speech, seconds);
      (void)release_to_paste(state, samples);  // first run warms caches
      std::vector<double> runs;
      for (int i = 0; i < 3; ++i) runs.push_back(release_to_paste(state, samples));
      std::sort(runs.begin(), runs.end());
      std::printf("shape=%s threads=%s take=%2d s release-to-paste median %.0f ms (min %.0f, max %.0f)\n",
                  shape.c_str(), t.c_str(), seconds, runs[1], runs[0], runs[2]);
      std::fflush(stdout);
    }
    state->invalidate_engine();
  });
  pipeline::set_seams({});
  return 0;
}
