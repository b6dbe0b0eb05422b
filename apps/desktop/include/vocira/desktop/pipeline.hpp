// The dictation pipeline: one press of the shortcut becomes a take, the take
// becomes text, and the text lands in the focused window and the history.
//
// start, stop and cancel may be called from any thread at any time; the
// compare-and-set on the phase decides which call acts. Transcription and
// the output step run as blocking jobs, never on the caller's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vocira/audio/recorder.hpp"
#include "vocira/core/engine.hpp"
#include "vocira/core/result.hpp"
#include "vocira/desktop/app_handle.hpp"
#include "vocira/desktop/pipeline_capture.hpp"
#include "vocira/inject/inject.hpp"

namespace vocira_desktop_lib {
class AppState;
}

namespace vocira_desktop_lib::pipeline {

using EnginePtr = std::shared_ptr<vocira_core::engine::Transcriber>;

// Delays before a finished dictation returns to idle.
inline constexpr std::chrono::milliseconds kIdleAfterDone{1900};
inline constexpr std::chrono::milliseconds kIdleAfterError{3200};
inline constexpr std::chrono::milliseconds kIdleAfterNoRecorder{2600};
// Takes shorter or quieter than these are dropped without a word.
inline constexpr std::uint64_t kMinTakeMs = 250;
inline constexpr float kMinTakeRms = 0.0035f;
// A recording longer than this is stopped by the level meter.
inline constexpr std::chrono::seconds kMaxTake{600};

// The local speech engine of a catalogue model: "Unknown model '{}'" for an
// id outside the catalogue, the not-downloaded text with the model's label,
// or the engine's own load error.
vocira_core::Result<EnginePtr> load_whisper_engine(const std::filesystem::path& models_dir,
                                                   const std::string& model_id);

// Whether the user can let Vocira type into other windows: on X11 the
// display's XTEST, on Wayland the RemoteDesktop portal's consent. A
// compositor that offers no way to type has nothing to grant.
bool typing_can_be_granted();

// What a dictation reaches outside this process. The program installs the
// real ones at start; tests script them.
struct Seams {
  std::function<vocira_core::Result<std::unique_ptr<Capture>, vocira_audio::AudioError>(
      std::optional<std::string> device)>
      start_capture = start_recorder;
  // Loads the speech model `model_id` from the models folder; the error text
  // is meant for the user.
  std::function<vocira_core::Result<EnginePtr>(const std::filesystem::path& models_dir, const std::string& model_id)>
      load_engine = load_whisper_engine;
  std::function<vocira_core::Result<void, vocira_inject::InjectError>(std::string_view text, bool restore_previous)>
      paste = vocira_inject::paste_text;
  std::function<vocira_core::Status(std::string text)> copy_to_clipboard = vocira_inject::copy_to_clipboard;
  std::function<std::optional<std::string>()> frontmost_app_name = vocira_inject::frontmost_app_name;
  std::function<bool()> can_grant_typing = typing_can_be_granted;
  // Runs a job on the pool for blocking work (default: a detached thread).
  std::function<void(std::function<void()>)> run_blocking;
  // Starts a detached helper thread (level meter, return to idle).
  std::function<void(std::function<void()>)> spawn;
  std::function<void(std::chrono::milliseconds)> sleep;
};
void set_seams(Seams seams);

// Starts a dictation when idle; every failure ends in the error phase.
void start(AppHandle& app, const std::shared_ptr<AppState>& state);
// Ends the recording of a listening dictation and hands the take on.
void stop(AppHandle& app, const std::shared_ptr<AppState>& state);
// Drops a listening dictation without transcribing it.
void cancel(AppHandle& app, const std::shared_ptr<AppState>& state);
// The error ending: phase error with `message`, idle again 3.2 s later.
void fail(AppHandle& app, const std::shared_ptr<AppState>& state, std::string message);
// Returns a done or errored dictation to idle after `delay`.
void schedule_idle(AppHandle& app, const std::shared_ptr<AppState>& state, std::chrono::milliseconds delay);

// Milliseconds of a duration, truncated.
std::uint64_t to_ms(std::chrono::nanoseconds duration);
// The root mean square of a take's samples (0 for none).
float take_rms(const vocira_audio::Recording& take);
// Whether a take is too short or too quiet to transcribe.
bool is_empty_take(const vocira_audio::Recording& take);

// Transcribes a take with the local engine and runs the output step.
void transcribe_job(AppHandle& app, const std::shared_ptr<AppState>& state, vocira_audio::Recording take);
// Cleans, pastes and records one transcript.
void output(AppHandle& app, const std::shared_ptr<AppState>& state, std::uint64_t audio_ms,
            std::chrono::steady_clock::time_point processing_start, const std::string& raw_text,
            const std::string& engine_id);

// The cached engine for the settings in effect, loading it when the key
// ("local:<model id>") changed. Fails with a text for the user.
vocira_core::Result<EnginePtr> ensure_engine(AppHandle& app, const std::shared_ptr<AppState>& state);
// Loads the engine of `model_id` from the models folder without caching it.
vocira_core::Result<EnginePtr> load_engine(const std::filesystem::path& models_dir, const std::string& model_id);
// Loads the engine in the background ahead of the first dictation.
void warm_up(AppHandle& app, const std::shared_ptr<AppState>& state);

}  // namespace vocira_desktop_lib::pipeline
