/*
 * Supplies the local speech engine. ensure_engine asks the state's engine holder for the selected
 * model and gives it a loader, which goes through load_engine and the seam for the actual load.
 * warm_up takes the same path ahead of time on a blocking task, and logs a failure instead of
 * showing it.
 */
#include <chrono>

#include "vocira/desktop/events.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/pipeline_seams.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/stt/models.hpp"
#include "vocira/stt/whisper_engine.hpp"

namespace vocira_desktop_lib::pipeline {

vocira_core::Result<EnginePtr> load_whisper_engine(const std::filesystem::path& models_dir,
                                                   const std::string& model_id) {
  const auto* spec = vocira_stt::models::find(model_id);
  // An unknown id is caught before the spec is dereferenced, and a missing download before the
  // load, so each gets its own message.
  if (spec == nullptr) return vocira_core::Err("Unknown model '" + model_id + "'");
  if (!vocira_stt::models::is_downloaded(models_dir, *spec)) {
    return vocira_core::Err("The " + spec->label + " model isn't downloaded yet. Open Vocira to download it.");
  }
  auto engine = vocira_stt::whisper::WhisperEngine::load(model_id,
                                                         vocira_stt::models::model_path(models_dir, *spec).string());
  if (!engine) return vocira_core::Err(engine.error());
  return EnginePtr(std::move(*engine));
}

vocira_core::Result<EnginePtr> load_engine(const std::filesystem::path& models_dir, const std::string& model_id) {
  auto loader = seams().load_engine;
  const auto began = std::chrono::steady_clock::now();
  auto engine = loader(models_dir, model_id);
  // Failures return before the timing line, so the log lists successful loads only.
  if (!engine) return engine;
  pipeline_log()->info("whisper model loaded ms={} model={}", to_ms(std::chrono::steady_clock::now() - began),
                       model_id);
  return engine;
}

vocira_core::Result<EnginePtr> ensure_engine(AppHandle& app, const std::shared_ptr<AppState>& state) {
  const auto settings = state->settings();
  if (settings.engine == vocira_core::settings::EngineKind::Cloud) {
    return vocira_core::Err(std::string("Vocira Cloud transcribes while you speak."));
  }
  // The model name is part of the key, so "local:a" and "local:b" are separate requests and a
  // changed setting does not ask for the old engine.
  return state->engine.get("local:" + settings.local_model, [&] {
    // The notice appears only when a finished recording is waiting for the model; a warm-up in
    // another phase loads silently.
    if (state->phase() == Phase::Transcribing) {
      (void)events::emit_state(
          app, records::StateEvent{Phase::Transcribing, std::string("Loading model…"), std::nullopt, std::nullopt});
    }
    return load_engine(state->models_dir, settings.local_model);
  });
}

void warm_up(AppHandle& app, const std::shared_ptr<AppState>& state) {
  seams().run_blocking([app = &app, state] {
    // Read inside the task, so it sees the setting at the time the task runs. Without this return,
    // ensure_engine would give an error for the cloud engine and log it as a skipped warm-up.
    if (state->settings().engine == vocira_core::settings::EngineKind::Cloud) return;
    if (auto engine = ensure_engine(*app, state); !engine) {
      pipeline_log()->info("engine warm-up skipped: {}", engine.error());
    }
  });
}

}  // namespace vocira_desktop_lib::pipeline
