// The running-meeting slot as the interface sees it, the seams, and the
// helpers the meeting commands and jobs share.
#include <mutex>
#include <thread>
#include <utility>

#include "vocira/core/switches.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/meeting.hpp"
#include "vocira/desktop/pipeline_seams.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/diarize/locate_helper.hpp"
#include "vocira/diarize/speaker_models.hpp"
#include "vocira/summarize/gemma.hpp"
#include "vocira/summarize/models.hpp"

namespace vocira_desktop_lib::meeting {

namespace {

// The static inside the function is built on the first call, so the order in which source files
// are initialised doesn't matter.
std::mutex& seams_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Touch the slot only while holding seams_mutex(), as set_seams and seams do.
Seams& seams_slot() {
  static Seams slot;
  return slot;
}

// Nothing can join this thread, so whatever the job refers to must outlive it.
void detached(std::function<void()> job) { std::thread(std::move(job)).detach(); }

std::optional<SummarizerSetup> installed_summarizer(const std::filesystem::path& models_dir) {
  auto gemma = vocira_summarize::summarizer(models_dir);
  if (!gemma) return std::nullopt;
  // Read before the return statement moves the summarizer into the shared pointer.
  auto model_id = gemma->engine_id();
  return SummarizerSetup{std::make_shared<vocira_summarize::GemmaSummarizer>(std::move(*gemma)), std::move(model_id)};
}

}  // namespace

// Replaces the whole set. Entries left empty get their defaults later, in seams().
void set_seams(Seams seams) {
  std::lock_guard lock(seams_mutex());
  seams_slot() = std::move(seams);
}

// Hands out a copy in which the empty entries checked below are filled with the real
// implementations. The lock covers only the copying, so a caller runs the functions without
// holding it, and a later set_seams doesn't change a copy already taken.
Seams seams() {
  Seams copy;
  {
    std::lock_guard lock(seams_mutex());
    copy = seams_slot();
  }
  if (!copy.start_recorder) {
    copy.start_recorder = [](std::optional<std::string> device, std::filesystem::path path,
                             vocira_audio::wav::FileRecorder::WriteFailed on_write_failed) {
      return vocira_audio::wav::FileRecorder::start(std::move(device), std::move(path),
                                                    vocira_audio::pulse_backend(), std::move(on_write_failed));
    };
  }
  if (!copy.stop_recorder) copy.stop_recorder = [](vocira_audio::wav::FileRecorder& recorder) { return recorder.stop(); };
  if (!copy.diarizer_setup) copy.diarizer_setup = find_diarizer;
  if (!copy.summarizer) copy.summarizer = installed_summarizer;
  // The program's pool for blocking work, as dictation uses it.
  if (!copy.run_blocking) copy.run_blocking = [](std::function<void()> job) { pipeline::seams().run_blocking(std::move(job)); };
  if (!copy.spawn) copy.spawn = detached;
  return copy;
}

// Needs both the helper program and the installed models; if either is missing the result is
// empty.
std::optional<DiarizerSetup> find_diarizer(const std::filesystem::path& models_dir) {
  auto helper = vocira_diarize::locate_helper(std::nullopt);
  if (!helper || !vocira_diarize::models::is_installed(models_dir)) return std::nullopt;
  return DiarizerSetup{std::move(*helper), vocira_diarize::models::installed_dir(models_dir)};
}

// Goes through the seam, so a replacement given to set_seams is used here; find_diarizer is only
// the default.
std::optional<DiarizerSetup> diarizer_setup(const AppState& state) { return seams().diarizer_setup(state.models_dir); }

records::MeetingState empty_state() { return records::MeetingState{}; }

records::MeetingState current_state(AppState& state) {
  // The availability checks read files; done before the locks are taken.
  const bool diarizer = diarizer_setup(state).has_value();
  // Evaluated left to right, so the model files are looked for only when summaries are switched on
  // and there is enough memory.
  const bool summarizer = state.settings().meeting_summaries && vocira_core::settings::above_memory_floor() &&
                          vocira_summarize::models::is_downloaded(state.models_dir);
  records::MeetingState out;
  out.diarizer_available = diarizer;
  out.summarizer_available = summarizer;
  auto guard = state.meeting.lock.lock();
  const auto& slot = state.meeting.value;
  // With no running meeting, only the two availability flags are filled in and the other fields
  // keep their defaults.
  if (!slot) return out;
  out.id = slot->id;
  out.stage = slot->stage;
  out.percent = slot->percent;
  const auto elapsed = std::chrono::steady_clock::now() - slot->started;
  // A negative duration cast to unsigned would wrap: -1 would become 18446744073709551615. It is
  // reported as 0 instead.
  out.elapsed_ms = elapsed.count() < 0
                       ? 0
                       : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  // Taken while the meeting lock is still held. Code that needs both must take them in this order,
  // or two threads could wait for each other.
  auto recorder_guard = state.meeting_recorder.lock.lock();
  if (state.meeting_recorder.value) out.level = state.meeting_recorder.value->level();
  return out;
}

void send_current_state(AppHandle* app, AppState& state) {
  // Without an app there is no receiver, so the availability checks and locks are skipped too.
  if (app == nullptr) return;
  (void)events::emit_meeting_state(*app, current_state(state));
}

void send_meetings(AppHandle* app) {
  if (app != nullptr) (void)events::emit_meetings(*app);
}

void emit_current_state(AppHandle* app, AppState& state, records::MeetingStage stage, std::uint8_t percent) {
  {
    // The inner block releases this lock before send_current_state, because current_state takes
    // the same one.
    auto guard = state.meeting.lock.lock();
    auto& slot = state.meeting.value;
    // An unchanged stage and percent sends nothing, so a job may report progress often: 40, 40, 41
    // in one stage gives two events at most.
    if (!slot || (slot->stage == stage && slot->percent == percent)) return;
    slot->stage = stage;
    slot->percent = percent;
  }
  send_current_state(app, state);
}

void clear_active(AppState& state) {
  auto guard = state.meeting.lock.lock();
  state.meeting.value.reset();
}

// The id is a copy taken under the lock; the meeting may have ended by the time the caller looks
// at it.
std::optional<std::uint64_t> active_id(const AppState& state) {
  auto guard = state.meeting.lock.lock();
  if (!state.meeting.value) return std::nullopt;
  return state.meeting.value->id;
}

std::string error_text(std::string_view error) {
  // Short text passes unchanged, and so does text of any length that contains this phrase.
  if (error.size() <= kMaxErrorBytes || error.find("isn't downloaded") != std::string_view::npos) {
    return std::string(error);
  }
  // The first 160 characters: count lead bytes, never split a sequence.
  std::size_t characters = 0;
  std::size_t end = 0;
  while (end < error.size()) {
    // A UTF-8 continuation byte has 10 as its top two bits. For C3 A9, one character, C3 masks to
    // C0 and is counted, while A9 masks to 80 and is not.
    if ((static_cast<unsigned char>(error[end]) & 0xC0) != 0x80) {
      // Stops at the lead byte of the first character over the limit, so the last one kept has all
      // its continuation bytes.
      if (characters == kMaxErrorBytes) break;
      ++characters;
    }
    ++end;
  }
  return std::string(error.substr(0, end)) + "\u2026";
}

}  // namespace vocira_desktop_lib::meeting
