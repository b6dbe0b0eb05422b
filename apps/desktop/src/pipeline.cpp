/*
 * Runs a dictation from the open microphone back to idle. start stores a capture in the recorder
 * slot and starts a level meter; stop takes the capture out and passes its samples to a
 * transcription job, or finishes the cloud stream that already has them. stop and cancel both
 * begin with a transition out of Listening, so when they race one wins and the other does nothing.
 * Errors show for a while and a timer then returns to idle. Threads and sleeps go through the
 * seams, which can be replaced.
 */
#include "vocira/desktop/pipeline.hpp"

#include <cmath>
#include <mutex>
#include <thread>

#include "vocira/core/log.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/pipeline_cloud.hpp"
#include "vocira/desktop/pipeline_seams.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/desktop/windows.hpp"

namespace vocira_desktop_lib::pipeline {
namespace {

// Guards `installed`. Readers get a copy from seams(), so a replacement affects later calls and
// not a job that already holds its copy.
std::mutex seams_mutex;
Seams installed;

void emit_phase(AppHandle& app, Phase phase, std::optional<std::string> message = std::nullopt) {
  (void)events::emit_state(app, records::StateEvent{phase, std::move(message), std::nullopt, std::nullopt});
}

// Takes the capture out of its slot; the slot is empty afterwards.
std::unique_ptr<Capture> take_capture(AppState& state) {
  // The capture leaves the slot under the lock but is stopped by the caller outside it, so the
  // level meter doesn't wait on the device.
  auto guard = state.recorder.lock.lock();
  return std::move(state.recorder.value);
}

// Lets go of the cloud stream of a dictation that ends without it.
void drop_stream(AppState& state) {
  end_cloud_dictation(state);
  // The pump and the stream may both be absent, as in a local dictation; each is then skipped.
  if (auto pump = state.take_stream_pump()) pump->detach();
  if (auto stream = state.take_stream()) std::move(*stream).abort();
}

void spawn_level_meter(AppHandle& app, const std::shared_ptr<AppState>& state) {
  // The job outlives this call. It shares ownership of the state but holds the app by address, so
  // the app has to outlive it.
  auto meter = [app = &app, state] {
    const auto s = seams();
    for (;;) {
      // One level about every 50 ms, some 20 a second. Sleeping first means that the meter notices
      // the end of Listening up to one step late.
      s.sleep(std::chrono::milliseconds(50));
      if (state->phase() != Phase::Listening) return;
      float level = 0;
      std::chrono::steady_clock::duration elapsed{};
      {
        auto guard = state->recorder.lock.lock();
        if (!state->recorder.value) return;
        level = state->recorder.value->level();
        elapsed = std::chrono::steady_clock::now() - state->recorder.value->started();
      }
      (void)events::emit_level(*app, level);
      // The recorder lock is released by now, which matters because stop takes it again through
      // take_capture.
      if (elapsed > kMaxTake) {
        stop(*app, state);
        return;
      }
    }
  };
  seams().spawn(std::move(meter));
}

}  // namespace

Seams seams() {
  std::lock_guard lock(seams_mutex);
  Seams copy = installed;
  // Seams left empty get defaults here: a detached thread for each job, and a real sleep.
  if (!copy.run_blocking) copy.run_blocking = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  if (!copy.spawn) copy.spawn = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  if (!copy.sleep) copy.sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
  return copy;
}

void set_seams(Seams next) {
  std::lock_guard lock(seams_mutex);
  installed = std::move(next);
}

std::shared_ptr<spdlog::logger> pipeline_log() { return vocira_core::log::logger("vocira_desktop_lib::pipeline"); }

std::uint64_t to_ms(std::chrono::nanoseconds duration) {
  // A negative duration would turn into a huge unsigned number. The cast below drops fractions, so
  // 1,999,999 ns gives 1 ms.
  if (duration.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

float take_rms(const vocira_audio::Recording& take) {
  // Avoids a division by zero. For samples 0.3 and -0.4 the squares add up to 0.25, half of that
  // is 0.125, and the root is about 0.354.
  if (take.samples.empty()) return 0;
  float sum = 0;
  for (float sample : take.samples) sum += sample * sample;
  return std::sqrt(sum / static_cast<float>(take.samples.size()));
}

bool is_empty_take(const vocira_audio::Recording& take) {
  if (to_ms(take.duration) < kMinTakeMs || take.samples.empty()) return true;
  // A take whose level is not a number is not counted as silence.
  return take_rms(take) < kMinTakeRms;
}

void start(AppHandle& app, const std::shared_ptr<AppState>& state) {
  if (!state->begin_dictation()) return;
  const auto settings = state->settings();
  if (settings.engine == vocira_core::settings::EngineKind::Cloud && !state->token()) {
    fail(app, state, "Sign in to use Vocira Cloud. Open Settings → Account.");
    return;
  }
  if (settings.engine == vocira_core::settings::EngineKind::Cloud &&
      refuses_cloud_address(settings.cloud_api_base_url())) {
    fail(app, state, std::string(kHttpsRequired));
    return;
  }
  const auto s = seams();
  const bool cloud = settings.engine == vocira_core::settings::EngineKind::Cloud;
  // Both engines open the microphone through the same kind of callable, so the fallback below
  // works for either.
  const CaptureOpener open_capture = cloud ? prepare_cloud_dictation(state) : s.start_capture;
  auto capture = open_capture(settings.input_device);
  // Falls back just when the chosen device is missing; other errors are reported as they are.
  if (!capture && capture.error().kind() == vocira_audio::AudioError::Kind::DeviceNotFound) {
    pipeline_log()->info("chosen microphone is not connected; using the system default device={}",
                         capture.error().detail());
    capture = open_capture(std::nullopt);
  }
  if (!capture) {
    const auto& error = capture.error();
    pipeline_log()->error("could not start recording: {}", error.message());
    // Repeats the steps of fail because this error stays up for kIdleAfterNoRecorder instead of
    // kIdleAfterError.
    state->set_phase(Phase::Error);
    overlay::show(app);
    emit_phase(app, Phase::Error,
               error.kind() == vocira_audio::AudioError::Kind::NoInputDevice
                   ? std::string("No microphone found.")
                   : "Microphone error: " + error.message());
    schedule_idle(app, state, kIdleAfterNoRecorder);
    return;
  }
  // Kept for comparison, as ownership moves into the slot.
  Capture* mine = capture->get();
  {
    auto guard = state->recorder.lock.lock();
    state->recorder.value = std::move(*capture);
  }
  // A stop that came while the microphone was opening found the slot empty
  // and already ended the dictation: close this capture and stay quiet.
  if (state->phase() != Phase::Listening) {
    std::unique_ptr<Capture> orphan;
    {
      auto guard = state->recorder.lock.lock();
      // The slot may already hold the capture of a later dictation, so it is emptied just when it
      // still has the one opened here.
      if (state->recorder.value.get() == mine) orphan = std::move(state->recorder.value);
    }
    if (orphan) (void)orphan->stop();
    return;
  }
  emit_phase(app, Phase::Listening);
  (void)events::emit_text(app, events::kPartial, "");
  overlay::show(app);
  spawn_level_meter(app, state);
  if (cloud) start_cloud_stream(app, state);
}

void stop(AppHandle& app, const std::shared_ptr<AppState>& state) {
  if (!state->transition(Phase::Listening, Phase::Transcribing)) return;
  auto capture = take_capture(*state);
  if (!capture) {
    // start has not stored its capture yet; it sees the phase and closes it.
    drop_stream(*state);
    state->set_phase(Phase::Idle);
    overlay::hide(app);
    return;
  }
  auto take = capture->stop();
  // Lets go of the capture before transcription begins.
  capture.reset();
  if (!take) {
    drop_stream(*state);
    fail(app, state, "Recording failed: " + take.error().message());
    return;
  }
  if (is_empty_take(*take)) {
    pipeline_log()->info("discarding empty recording ms={} rms={}", to_ms(take->duration), take_rms(*take));
    drop_stream(*state);
    state->set_phase(Phase::Idle);
    emit_phase(app, Phase::Idle);
    overlay::hide(app);
    return;
  }
  emit_phase(app, Phase::Transcribing);
  if (state->settings().engine == vocira_core::settings::EngineKind::Cloud) {
    // The samples were streamed already.
    finish_cloud_stream(app, state, to_ms(take->duration), std::chrono::steady_clock::now());
    return;
  }
  // The lambda is mutable so that the samples can be moved on into the job instead of copied.
  seams().run_blocking([app = &app, state, take = std::move(*take)]() mutable {
    transcribe_job(*app, state, std::move(take));
  });
}

void cancel(AppHandle& app, const std::shared_ptr<AppState>& state) {
  if (!state->transition(Phase::Listening, Phase::Idle)) return;
  {
    auto guard = state->recorder.lock.lock();
    // The samples are dropped, and a failed stop is ignored because nothing would use the take.
    if (state->recorder.value) (void)state->recorder.value->stop();
    state->recorder.value.reset();
  }
  drop_stream(*state);
  emit_phase(app, Phase::Idle);
  overlay::hide(app);
}

void fail(AppHandle& app, const std::shared_ptr<AppState>& state, std::string message) {
  state->set_phase(Phase::Error);
  overlay::show(app);
  emit_phase(app, Phase::Error, std::move(message));
  schedule_idle(app, state, kIdleAfterError);
}

void schedule_idle(AppHandle& app, const std::shared_ptr<AppState>& state, std::chrono::milliseconds delay) {
  // A dictation started meanwhile owns the overlay; this timer leaves it be.
  seams().spawn([app = &app, state, delay, turn = state->turn()] {
    seams().sleep(delay);
    // The turn was read when the timer was set, not when it fires, so settle can tell this
    // dictation from one begun later.
    if (!state->settle(turn)) return;
    emit_phase(*app, Phase::Idle);
    overlay::hide(*app);
  });
}

}  // namespace vocira_desktop_lib::pipeline
