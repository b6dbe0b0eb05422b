/*
 * Turns a finished recording or a cloud transcript into pasted text. transcribe_job runs the local
 * engine and calls output, where cloud text also arrives. There the text is cleaned, optionally
 * polished, pasted and then saved to history and activity before success or failure is shown. That
 * order keeps a dictation whose paste failed. The history and activity locks are taken one after
 * the other, not together.
 */
#include <chrono>

#include "vocira/core/cleanup.hpp"
#include "vocira/core/history.hpp"
#include "vocira/core/languages.hpp"
#include "vocira/core/unicode.hpp"
#include "vocira/desktop/account_session.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/pipeline_seams.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/desktop/windows.hpp"
#include "vocira/inject/session.hpp"

namespace vocira_desktop_lib::pipeline {
namespace {

// The message of a paste that failed; the text is on the clipboard only
// when the message says so. A terminal pastes with keys of its own, and a
// desktop that offers no way to type has no permission to grant.
std::string paste_failure_message(const Seams& s, const vocira_inject::InjectError& error, const std::string& text,
                                  const std::optional<std::string>& app_name) {
  using Kind = vocira_inject::InjectError::Kind;
  // A clipboard error returns without trying another copy, so the message makes no claim that the
  // text was copied.
  if (error.kind() == Kind::Clipboard) return error.message();
  // The copy has to succeed before any of the messages below, since they all begin by saying the
  // text is on the clipboard.
  if (auto copied = s.copy_to_clipboard(text); !copied) return error.message();
  if (error.kind() == Kind::AccessibilityMissing) {
    if (!s.can_grant_typing()) return "Copied to clipboard. Paste it yourself.";
    return "Copied to clipboard. Grant Accessibility to paste automatically.";
  }
  if (error.kind() == Kind::NotRequested) {
    // Ctrl+V is suggested only when the app is not a known terminal; an unknown app name also gets
    // the Ctrl+V hint.
    if (app_name && vocira_inject::is_terminal_emulator(*app_name)) return "Copied to clipboard. Paste it yourself.";
    return "Copied to clipboard. Paste it with Ctrl+V.";
  }
  return "Copied to clipboard. " + error.message();
}

// The service's pass over a cloud dictation, when the user wants it and is
// signed in; any failure leaves the text as it is.
std::optional<std::string> polish(AppState& state, const vocira_core::Settings& settings, const std::string& text,
                                  const std::optional<std::string>& app_name) {
  if (settings.engine != vocira_core::settings::EngineKind::Cloud || !settings.polish) return std::nullopt;
  const auto token = state.token();
  if (!state.account() || !token) return std::nullopt;
  // Whether to polish follows the caller's snapshot, but the address and vocabulary are read again
  // so the request uses their current values.
  const auto fresh = state.settings();
  auto client = vocira_cloud::AccountClient::create(fresh.cloud_api_base_url(), account::seams(state).connection);
  if (!client) {
    pipeline_log()->warn("polish skipped: {}", client.error().display());
    return std::nullopt;
  }
  auto polished = client->polish(*token, text, fresh.vocabulary, app_name);
  if (!polished) {
    pipeline_log()->warn("polish skipped: {}", polished.error().display());
    return std::nullopt;
  }
  return std::move(*polished);
}

}  // namespace

bool typing_can_be_granted() {
  // Decides between the two messages for missing typing access: X11 counts as grantable outright,
  // Wayland only when typing goes through the remote desktop portal.
  if (vocira_inject::current_session().kind == vocira_inject::SessionKind::X11) return true;
  return vocira_inject::wayland_typing_access().path == vocira_inject::TypingPath::RemoteDesktopPortal;
}

void transcribe_job(AppHandle& app, const std::shared_ptr<AppState>& state, vocira_audio::Recording take) {
  // Taken before the engine is fetched, so the recorded processing time includes loading the model
  // if that was needed.
  const auto processing_start = std::chrono::steady_clock::now();
  const auto settings = state->settings();
  auto engine = ensure_engine(app, state);
  if (!engine) {
    fail(app, state, engine.error());
    return;
  }
  vocira_core::engine::TranscribeOptions options;
  options.language = vocira_core::languages::speech_model_code(settings.language);
  options.prompt = settings.vocabulary_prompt();
  auto text = (*engine)->transcribe(take.samples, options);
  // The engine's own error goes to the log only; the user reads a general message.
  if (!text) {
    pipeline_log()->error("transcription failed: {}", text.error().text);
    fail(app, state, "Couldn't transcribe that. Try again.");
    return;
  }
  pipeline_log()->info("transcribed ms={} chars={}", to_ms(std::chrono::steady_clock::now() - processing_start),
                       text->size());
  output(app, state, to_ms(take.duration), processing_start, *text, (*engine)->id());
}

void output(AppHandle& app, const std::shared_ptr<AppState>& state, std::uint64_t audio_ms,
            std::chrono::steady_clock::time_point processing_start, const std::string& raw_text,
            const std::string& engine_id) {
  const auto settings = state->settings();
  const auto s = seams();
  // Read before polishing and pasting, so that the polish request, the paste message and the
  // history item all use the same name.
  const auto app_name = s.frontmost_app_name();
  const auto raw = vocira_core::unicode::trim(raw_text);
  // A transcript of only whitespace returns to Idle with nothing pasted or saved, and the overlay
  // is hidden here because no Done state follows.
  if (raw.empty()) {
    state->set_phase(Phase::Idle);
    (void)events::emit_state(app, records::StateEvent{Phase::Idle, std::nullopt, std::nullopt, std::nullopt});
    overlay::hide(app);
    return;
  }
  std::string text = vocira_core::text::cleanup(raw_text, settings.remove_fillers, false);
  // A missing result, whether from a setting or a failure, keeps the cleaned text.
  if (auto polished = polish(*state, settings, text, app_name)) text = std::move(*polished);
  // Added after polishing, so the service does not see it. With the setting on, "Hello" is pasted
  // as "Hello " but stored in history as "Hello".
  if (settings.paste_trailing_space) text += ' ';

  state->set_phase(Phase::Pasting);
  (void)events::emit_state(app, records::StateEvent{Phase::Pasting, std::nullopt, std::nullopt, std::nullopt});
  // A text that did not land is still kept, so that copying something else
  // next cannot lose it.
  std::optional<std::string> paste_failure;
  if (auto pasted = s.paste(text, true); !pasted) {
    pipeline_log()->error("paste failed: {}", pasted.error().message());
    paste_failure = paste_failure_message(s, pasted.error(), text, app_name);
  }

  vocira_core::history::HistoryItem item;
  item.id = vocira_core::history::now_ms();
  item.timestamp_ms = vocira_core::history::now_ms();
  item.text = vocira_core::unicode::trim_end(text);
  item.raw_text = raw;
  item.app_name = app_name;
  item.engine = engine_id;
  item.audio_ms = audio_ms;
  // Measured after the paste, so polishing and pasting count towards it along with transcription.
  item.processing_ms = to_ms(std::chrono::steady_clock::now() - processing_start);
  item.pasted = !paste_failure;
  const auto words = static_cast<std::uint32_t>(vocira_core::unicode::count_words(item.text));
  const records::DictationStats stats{words, audio_ms};
  // Copied now because the item is moved into the history below, while the text and timestamp are
  // still needed for the activity entry and the Done event.
  const auto delivered = item.text;
  const auto timestamp_ms = item.timestamp_ms;
  // A save that fails (a full disk) would lose the text at the next start,
  // so the user is told.
  std::optional<std::string> not_saved;
  {
    auto guard = state->history.lock.lock();
    state->history.value.push(std::move(item));
    if (auto saved = state->history.value.save(state->history_path); !saved) {
      pipeline_log()->warn("could not save history: {}", saved.error());
      not_saved = "Vocira could not save this dictation to your history: " + saved.error();
    }
  }
  {
    auto guard = state->activity.lock.lock();
    auto& entries = state->activity.value.entries;
    entries.push_back(vocira_core::history::ActivityEntry{timestamp_ms, words, audio_ms});
    // Drops the oldest entries from the front until the limit fits. One entry over the limit
    // erases exactly one, and the new entry at the back stays.
    if (entries.size() > vocira_core::history::Activity::kMaxEntries) {
      entries.erase(entries.begin(),
                    entries.begin() + static_cast<std::ptrdiff_t>(entries.size() -
                                                                  vocira_core::history::Activity::kMaxEntries));
    }
    if (auto saved = state->activity.value.save(state->activity_path); !saved) {
      pipeline_log()->warn("could not save activity: {}", saved.error());
      // When both saves fail, the history message wins, as that is the one about the text itself;
      // the activity failure is still logged.
      if (!not_saved) not_saved = "Vocira could not save this dictation to your activity: " + saved.error();
    }
  }
  // Reported after both locks are released, so the reporting code does not run while they are
  // held.
  if (not_saved) state->user_errors.report(&app, std::move(*not_saved));
  (void)events::emit_history(app);
  (void)events::emit(app, events::kActivity, nullptr);
  // Comes after the saves, so the text is in the history by the time the failure is shown.
  // Returning here skips the Done state.
  if (paste_failure) {
    fail(app, state, std::move(*paste_failure));
    return;
  }
  state->set_phase(Phase::Done);
  (void)events::emit_state(app, records::StateEvent{Phase::Done, std::nullopt, delivered, stats});
  // Done is temporary: the return to Idle is scheduled after kIdleAfterDone.
  schedule_idle(app, state, kIdleAfterDone);
}

}  // namespace vocira_desktop_lib::pipeline
