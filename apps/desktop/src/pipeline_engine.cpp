#include <chrono>

#include "vocira/desktop/events.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/pipeline_seams.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::pipeline {

vocira_core::Result<EnginePtr> load_engine(const std::filesystem::path& models_dir, const std::string& model_id) {
  auto loader = seams().load_engine;
  if (!loader) return vocira_core::Err(std::string("The speech engine isn't part of this build."));
  const auto began = std::chrono::steady_clock::now();
  auto engine = loader(models_dir, model_id);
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
  const std::string key = "local:" + settings.local_model;
  {
    auto key_guard = state->engine_key.lock.lock();
    if (state->engine_key.value == key) {
      auto engine_guard = state->engine.lock.lock();
      if (state->engine.value) return state->engine.value;
    }
  }
  if (state->phase() == Phase::Transcribing) {
    (void)events::emit_state(app, records::StateEvent{Phase::Transcribing, std::string("Loading model…"),
                                                      std::nullopt, std::nullopt});
  }
  auto engine = load_engine(state->models_dir, settings.local_model);
  if (!engine) return engine;
  {
    auto guard = state->engine.lock.lock();
    state->engine.value = *engine;
  }
  {
    auto guard = state->engine_key.lock.lock();
    state->engine_key.value = key;
  }
  return engine;
}

void warm_up(AppHandle& app, const std::shared_ptr<AppState>& state) {
  seams().run_blocking([app = &app, state] {
    if (state->settings().engine == vocira_core::settings::EngineKind::Cloud) return;
    if (auto engine = ensure_engine(*app, state); !engine) {
      pipeline_log()->info("engine warm-up skipped: {}", engine.error());
    }
  });
}

}  // namespace vocira_desktop_lib::pipeline
