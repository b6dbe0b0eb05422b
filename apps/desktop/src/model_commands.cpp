/*
 * Lists, downloads, imports and deletes the model files in the models folder, and reports the
 * space they take. A download command checks its request and start_download registers its key in
 * state.downloads; a job on the blocking pool then fetches the files, sends progress events, takes
 * the key off through end_download and answers the responder. Speech model ids, "summary" and
 * "speakers" share that one table of keys, so a key holds one running job and at most one waiting
 * behind it. Each job calls end_download before its final event and start_next after its answer.
 * The queries read the same table under its lock to tell what is downloading.
 */
#include "vocira/desktop/model_commands.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

#include "vocira/core/download.hpp"
#include "vocira/core/log.hpp"
#include "vocira/core/switches.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/info_commands.hpp"
#include "vocira/desktop/meeting.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/pipeline_seams.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/diarize/locate_helper.hpp"
#include "vocira/diarize/speaker_models.hpp"
#include "vocira/stt/model_file.hpp"
#include "vocira/stt/models.hpp"
#include "vocira/summarize/model_download.hpp"

namespace vocira_desktop_lib::commands {

namespace {

namespace fs = std::filesystem;
using vocira_core::Err;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// delete_model answers with the first wording; storage_report puts the second one in the row as
// the reason why removal is blocked.
constexpr std::string_view kSpeechInUse = "This is the speech model Vocira dictates with. Pick another one first.";
constexpr std::string_view kSpeechInUseRow = "This is the model Vocira dictates with. Pick another one first.";
// A staged notes model with no download running and no failure known in
// this run (the program quit while it downloaded).
constexpr std::string_view kSummaryDownloadStopped = "The download stopped before it finished.";
// A notes model file that is there but is no model (damaged, or cut short).
constexpr std::string_view kSummaryDamaged = "The notes model on this computer is damaged. Download it again.";
constexpr std::string_view kDownloadRunning = "This model is still downloading. Cancel the download first.";

auto models_log() { return vocira_core::log::logger("vocira_desktop_lib::models"); }

// A key counts from its registration until end_download erases it, so a download that is still
// unwinding from a cancel reads as running, and so does a model file being copied in.
bool registered(const AppState& state, const std::string& key) {
  return state.downloads.value.count(key) != 0;  // caller holds the downloads lock
}

// The blocking part of a download: it answers the responder once it has
// ended and reads the flag that cancel_model_download sets.
using DownloadJob = std::function<void(Responder&, const CancelFlag&)>;

// Registers `key` with a fresh cancel flag before returning, so a cancel
// sent right after finds it, and runs `job` on the blocking pool: downloads
// wait on the network for minutes and the async runtime's few threads stay
// free for every other command. While the key's download runs the call is
// answered at once (that one goes on); while it unwinds from a cancel, `job`
// waits and starts once it has ended.
void start_download(const Services& services, const std::string& key, DownloadJob job, Responder responder) {
  // Each call gets a flag of its own. The running download and the one waiting behind it can then
  // be cancelled separately.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // The responder travels in a shared slot because the pool takes copyable jobs.
  auto answer = std::make_shared<Responder>(std::move(responder));
  // The job captures the same flag object that goes into the slot below, so setting the slot's
  // flag is what the job sees. The whole start is one callable because it may have to wait in
  // slot.next.
  std::function<void()> start = [job = std::move(job), flag, answer] {
    pipeline::seams().run_blocking([job, flag, answer] { job(*answer, flag); });
  };
  auto& state = *services.state;
  {
    auto guard = state.downloads.lock.lock();
    // try_emplace leaves a slot that is already there untouched, and `added` picks the case. For
    // one key: the first call registers and runs, a second call during the run is answered at
    // once, a call after a cancel waits in slot.next, and one more call while that one waits just
    // clears its cancel flag.
    auto [it, added] = state.downloads.value.try_emplace(key);
    DownloadSlot& slot = it->second;
    if (added) {
      slot.cancel = flag;
    } else if (slot.cancel->load() && !slot.next) {
      slot.next_cancel = flag;
      // The responder waits inside `start`, so this caller is answered when the waiting job has
      // run, not now.
      slot.next = std::move(start);
      return;
    } else {
      // Asked for again after a cancel of the one that waits: it starts after all.
      if (slot.next) slot.next_cancel->store(false);
      // This null reply doesn't mean that the model is there; the caller follows the download
      // through its progress events.
      answer->reply(nullptr);
      return;
    }
  }
  // Runs with the lock released: a run_blocking seam that runs the job on this thread would reach
  // end_download, which takes the same lock.
  start();
}

// Registers `key` for work that is not a download (a model file copied in),
// so downloads and cancels see it; nothing when the key is taken.
std::optional<CancelFlag> register_download(AppState& state, const std::string& key) {
  auto guard = state.downloads.lock.lock();
  auto [it, added] = state.downloads.value.try_emplace(key);
  // An import doesn't wait in line the way a repeated download does: a key that is still unwinding
  // from a cancel counts as taken too.
  if (!added) return std::nullopt;
  it->second.cancel = std::make_shared<std::atomic<bool>>(false);
  return it->second.cancel;
}

// Ends the key's running download. Answers what starts the one asked for
// again meanwhile (the key stays registered for it), else drops the key and
// answers nothing.
std::function<void()> end_download(AppState& state, const std::string& key) {
  auto guard = state.downloads.lock.lock();
  const auto it = state.downloads.value.find(key);
  if (it == state.downloads.value.end()) return {};
  if (!it->second.next) {
    state.downloads.value.erase(it);
    return {};
  }
  // The waiting job captured this same flag, so cancels now reach it. If it was cancelled while it
  // waited, the flag is already set and the job starts with it set.
  it->second.cancel = std::move(it->second.next_cancel);
  // exchange leaves slot.next empty for certain, which a plain move from a std::function does not
  // promise. start_download tests it to decide whether another request can wait.
  return std::exchange(it->second.next, {});
}

// Runs what end_download answered.
void start_next(const std::function<void()>& next) {
  // An empty function means that nothing waits, and calling it would throw std::bad_function_call.
  if (next) next();
}

// The text a failed summary download left, shown until the next one starts.
void remember_summary_failure(AppState& state, std::optional<std::string> error) {
  // An empty `error` clears the text. download_summary_model does this before a new try and
  // delete_partial_download once the staging file is gone.
  auto guard = state.download_failures.lock.lock();
  if (error) {
    state.download_failures.value["summary"] = std::move(*error);
  } else {
    state.download_failures.value.erase("summary");
  }
}

// A staging file that no running download writes is a failed download.
std::optional<std::string> summary_failure(AppState& state) {
  {
    // This lock is released before the failures lock is taken, so the two are not held together
    // here.
    auto guard = state.downloads.lock.lock();
    if (registered(state, "summary")) return std::nullopt;
  }
  // The staging file decides before the remembered text does: without it a failure kept from
  // earlier in this run is not shown.
  if (!vocira_summarize::models::is_downloading(state.models_dir)) return std::nullopt;
  auto guard = state.download_failures.lock.lock();
  const auto known = state.download_failures.value.find("summary");
  return known != state.download_failures.value.end() ? known->second : std::string(kSummaryDownloadStopped);
}

// What a stopped download of `id` left: its staging file or folder, links
// not followed; none for an unknown id.
std::optional<fs::path> partial_download_path(const AppState& state, const std::string& id) {
  // The two fixed ids are tested before the speech catalogue. The answer is just the path where
  // leftovers would be; nothing here checks that something exists there.
  if (id == "speakers") return vocira_diarize::models::staging_dir(state.models_dir);
  if (id == "summary") return vocira_summarize::models::staging_path(state.models_dir);
  if (const auto* spec = vocira_stt::models::find(id)) return vocira_stt::models::staging_path(state.models_dir, *spec);
  return std::nullopt;
}

// Bytes that a stopped download left for `id`; 0 while it runs. The caller
// holds the downloads lock.
std::uint64_t partial_bytes(const AppState& state, const std::string& id) {
  // `id` must be one that partial_download_path knows, since the path is used without a test.
  // storage_report passes catalogue ids and the two fixed ones.
  if (registered(state, id)) return 0;
  const auto path = partial_download_path(state, id);
  std::error_code ec;
  // A missing path ends in 0, through `ec` or through the type tests below. A link is neither a
  // directory nor a regular file to symlink_status, so it counts 0 bytes as well.
  const auto status = fs::symlink_status(*path, ec);
  if (ec) return 0;
  if (fs::is_directory(status)) return dir_size(*path);
  if (!fs::is_regular_file(status)) return 0;
  const auto size = fs::file_size(*path, ec);
  return ec ? 0 : size;
}

// The size of a file as the file system reports it, links followed; 0 on failure.
std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Fills in the three texts; storage_report sets the flags and sizes that apply to the row and
// leaves the others as the record starts them.
records::StorageRow storage_row(std::string id, std::string group, std::string label) {
  records::StorageRow row;
  row.id = std::move(id);
  row.group = std::move(group);
  row.label = std::move(label);
  return row;
}

records::MeetingState current_meeting_state(AppState& state) { return meeting::current_state(state); }

// `done` marks the last event of a download, whatever its ending. A cancel, for example, is sent
// as 0 of the total with `done` and `cancelled` set and no error. Without an app there is nobody
// to tell and the call does nothing.
void emit_progress(AppHandle* app, std::string model, std::uint64_t downloaded, std::uint64_t total, bool done = false,
                   std::optional<std::string> error = std::nullopt, bool cancelled = false) {
  if (app == nullptr) return;
  (void)events::emit_model_progress(*app, records::ModelProgress{std::move(model), downloaded, total, done,
                                                                 std::move(error), cancelled});
}

// What a failed model download says: a plain sentence when the network is
// at fault, else `prefix` and the cause; the technical words go to the log.
std::string download_failure_text(std::string_view model, std::string_view error, std::string_view prefix) {
  // Logged before the branch, so the cause is kept even when the user gets the plain sentence.
  // With the prefix "Download failed: " a cause "disk full" becomes "Download failed: disk full".
  models_log()->warn("download failed model={}: {}", model, error);
  if (error.starts_with(vocira_core::download::kUnreachable)) return std::string(kCantReachServer);
  return std::string(prefix) + std::string(error);
}

// Keeps the number next to the text, because the text depends on the system: code 2 on Linux reads
// "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// A table path that stays inside the folder it is joined to.
bool is_contained(const fs::path& relative) {
  // An absolute path has to be refused because joining it with `/` would replace the staging
  // folder instead of extending it. The test looks at the text alone: "a/b" passes, while "a/../b"
  // is refused although it would end up inside.
  if (relative.empty() || relative.is_absolute()) return false;
  for (const auto& part : relative) {
    if (part == "..") return false;
  }
  return true;
}

// Puts the staged speaker set in place of the installed one. The old set is
// moved aside first and comes back when the new one cannot take its place.
vocira_core::Status swap_speaker_set(const fs::path& staging, const fs::path& installed) {
  std::error_code ec;
  // The old set moves to a sibling name in the same parent folder, so moving it is a rename and
  // not a copy.
  const fs::path aside = installed.string() + ".old";
  // Clears what an earlier swap may have left, since a folder can't be renamed onto one that isn't
  // empty.
  fs::remove_all(aside, ec);
  // Links are not followed, so a link whose target is gone still counts as something in the way
  // and is moved aside.
  const bool had_set = fs::exists(fs::symlink_status(installed, ec));
  if (had_set) {
    fs::rename(installed, aside, ec);
    if (ec) return Err(os_error_text(ec));
  }
  fs::rename(staging, installed, ec);
  if (ec) {
    // The text is taken first because the rename back writes its own result into `ec`.
    auto text = os_error_text(ec);
    if (had_set) fs::rename(aside, installed, ec);
    return Err(std::move(text));
  }
  // The new set is in place by now, so failing to remove the old one is not an error; the next
  // swap tries again.
  if (had_set) fs::remove_all(aside, ec);
  return {};
}

// The two endings that are not failures. A failure travels as the error of the Result around this
// value.
enum class SpeakerEnding { completed, cancelled };

// Fetches every table file into the staging folder and swaps it in.
vocira_core::Result<SpeakerEnding> fetch_speaker_set(const Services& services, const std::atomic<bool>& cancel) {
  namespace speakers = vocira_diarize::models;
  const auto& models_dir = services.state->models_dir;
  const fs::path staging = speakers::staging_dir(models_dir);
  std::error_code ec;
  // Every run begins with an empty folder, so the files of two runs can't mix in one set.
  fs::remove_all(staging, ec);
  // A download that was cancelled while it waited for its turn ends here, before it makes a folder
  // or claims space.
  if (cancel) return SpeakerEnding::cancelled;
  fs::create_directories(staging, ec);
  if (ec) return Err(os_error_text(ec));
  // Claims room for the whole set before the first request, so a refused claim ends the download
  // with nothing fetched. on_chunk lowers the claim as bytes arrive.
  auto claim = vocira_core::download::SpaceClaim::take(models_dir, speakers::kTotalBytes);
  if (!claim) return Err(claim.error());

  const std::string host = vocira_core::download::model_host("https://huggingface.co");
  std::uint64_t downloaded = 0;
  std::uint64_t last_reported = 0;
  for (const auto& file : speakers::files()) {
    const fs::path relative(file.path);
    if (!is_contained(relative)) return Err(std::string("the speaker model list is damaged"));
    const fs::path target = staging / relative;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Err(os_error_text(ec));
    // on_chunk gets the count for the current file, and this adds the files before it. After files
    // of 1,000 and 2,000 bytes, a report of 500 for the third makes 3,500 for the set.
    const std::uint64_t before = downloaded;
    vocira_core::download::Request request;
    request.url = vocira_core::download::join_url(
        host, std::string(speakers::kRepository) + "/resolve/" + std::string(speakers::kRevision) + "/" +
                  std::string(file.path));
    request.destination = target;
    request.cancel = &cancel;
    request.digest = std::nullopt;  // the table lists sizes only
    request.max_bytes = file.size;
    request.on_chunk = [&](std::uint64_t file_bytes, std::optional<std::uint64_t>) {
      downloaded = before + file_bytes;
      // The min keeps the unsigned subtraction from wrapping round to a huge number should more
      // bytes arrive than the table adds up to.
      claim->still_to_write(speakers::kTotalBytes - std::min(downloaded, speakers::kTotalBytes));
      // Spaces the events by more than 262,144 bytes. If the first one goes out at 300,000, the
      // next needs a count above 562,144.
      if (downloaded - last_reported > 262'144) {
        emit_progress(services.app, "speakers", std::min(downloaded, speakers::kTotalBytes), speakers::kTotalBytes);
        last_reported = downloaded;
      }
    };
    auto outcome = vocira_core::download::fetch(request);
    if (!outcome) return Err(outcome.error());
    if (outcome->ending == vocira_core::download::Ending::cancelled) {
      fs::remove_all(staging, ec);
      return SpeakerEnding::cancelled;
    }
    // With no digest to compare, the exact byte count is what tells a complete file from one cut
    // short.
    if (outcome->bytes != file.size) {
      return Err("received " + std::to_string(outcome->bytes) + " bytes, expected " + std::to_string(file.size));
    }
  }
  // Catches a cancel that came after the last file had ended. From here on the flag is not read
  // again, so a swap that has begun runs to its end.
  if (cancel) {
    fs::remove_all(staging, ec);
    return SpeakerEnding::cancelled;
  }
  {
    // The marker is written after the last file and moves with the folder, so an installed set
    // that has it had each file arrive at its listed size.
    std::ofstream marker(staging / "REVISION", std::ios::binary | std::ios::trunc);
    marker << speakers::kRevision;
    // Closing before the test makes a write error that shows up at the final flush count too.
    marker.close();
    if (!marker) return Err(std::string("could not write the speaker model marker"));
  }
  if (auto swapped = swap_speaker_set(staging, speakers::installed_dir(models_dir)); !swapped) {
    return Err(swapped.error());
  }
  // Full count, but not marked done: speaker_download sends the closing event once the key is off
  // the table.
  emit_progress(services.app, "speakers", speakers::kTotalBytes, speakers::kTotalBytes);
  return SpeakerEnding::completed;
}

void speech_model_installed(const Services& services);

// The blocking part of "download_model", from the models folder on.
void speech_download(const Services& services, Responder& responder, const vocira_stt::models::SpeechModelSpec& spec,
                     const CancelFlag& flag) {
  auto& state = *services.state;
  const std::string& id = spec.id;
  // Wrapping both steps in one lambda gives a folder that can't be made and a failed transfer the
  // same Result, so they share one failure path below.
  auto ending = [&]() -> vocira_core::Result<vocira_stt::models::DownloadEnding> {
    std::error_code ec;
    fs::create_directories(state.models_dir, ec);
    if (ec) return Err(os_error_text(ec));
    // The library reports the installed total itself once the rename is done.
    return vocira_stt::models::download(
        state.models_dir, spec, *flag,
        [&](std::uint64_t downloaded, std::uint64_t total) { emit_progress(services.app, id, downloaded, total); });
  }();
  // Comes before the events, so a listener that asks list_models on the final event finds the
  // model no longer downloading, unless another download waits for the key.
  const auto next = end_download(state, id);

  if (!ending) {
    auto message = download_failure_text(id, ending.error(), "Download failed: ");
    emit_progress(services.app, id, 0, spec.size_bytes, true, message);
    responder.fail(message);
    // Started last, so the final event of this download can't arrive among the progress events of
    // the next one.
    start_next(next);
    return;
  }
  if (*ending == vocira_stt::models::DownloadEnding::cancelled) {
    emit_progress(services.app, id, 0, spec.size_bytes, true, std::nullopt, true);
    responder.reply(nullptr);
    start_next(next);
    return;
  }
  emit_progress(services.app, id, spec.size_bytes, spec.size_bytes, true);
  speech_model_installed(services);
  responder.reply(nullptr);
  start_next(next);
}

// A new speech model file is in place: the engine loads it afresh.
void speech_model_installed(const Services& services) {
  // The engine is invalidated even without an app; the app is needed just for the warm-up that
  // follows. A warm_up_engine seam, when set, takes the place of pipeline::warm_up.
  services.state->invalidate_engine();
  if (services.app != nullptr) {
    if (const auto& warm_up = services.state->seams.warm_up_engine) {
      warm_up(*services.app, services.state);
    } else {
      pipeline::warm_up(*services.app, services.state);
    }
  }
}

// The blocking part of "import_model_file", once the user chose `file`.
void speech_import(const Services& services, Responder& responder, const vocira_stt::models::SpeechModelSpec& spec,
                   const fs::path& file, const CancelFlag& flag) {
  const std::string& id = spec.id;
  // Reports 0 bytes before the copy begins, so the import shows as running from the start.
  emit_progress(services.app, id, 0, spec.size_bytes);
  auto ending = vocira_stt::models::import_model_file(
      services.state->models_dir, spec, file, *flag,
      [&](std::uint64_t copied, std::uint64_t total) { emit_progress(services.app, id, copied, total); });
  const auto next = end_download(*services.state, id);
  if (!ending) {
    models_log()->warn("model file refused model={} file={}: {}", id, file.string(), ending.error());
    // The library's text goes out as it is, without the "Download failed: " prefix, since nothing
    // was downloaded here.
    emit_progress(services.app, id, 0, spec.size_bytes, true, ending.error());
    responder.fail(ending.error());
    start_next(next);
    return;
  }
  if (*ending == vocira_stt::models::ImportEnding::cancelled) {
    emit_progress(services.app, id, 0, spec.size_bytes, true, std::nullopt, true);
    responder.reply(nullptr);
    start_next(next);
    return;
  }
  models_log()->info("model installed from a file model={}", id);
  emit_progress(services.app, id, spec.size_bytes, spec.size_bytes, true);
  speech_model_installed(services);
  responder.reply(nullptr);
  start_next(next);
}

// The blocking part of "download_summary_model".
void summary_download(const Services& services, Responder& responder, const CancelFlag& flag) {
  auto& state = *services.state;
  const auto& spec = vocira_summarize::models::SUMMARY_MODEL;
  auto ending = [&]() -> vocira_core::Result<vocira_summarize::models::DownloadEnding> {
    std::error_code ec;
    fs::create_directories(state.models_dir, ec);
    if (ec) return Err(os_error_text(ec));
    // The library reports the installed total itself once the rename is done.
    return vocira_summarize::models::download(state.models_dir, spec, *flag,
                                              [&](std::uint64_t downloaded, std::uint64_t total) {
                                                emit_progress(services.app, "summary", downloaded, total);
                                              });
  }();
  const auto next = end_download(state, "summary");

  // Read before `ending` is rewritten on the next line; a failure leaves it false.
  const bool cancelled = ending && *ending == vocira_summarize::models::DownloadEnding::cancelled;
  // Rewritten once, so the remembered failure, the progress event and the responder carry the same
  // sentence.
  if (!ending) ending = Err(download_failure_text("summary", ending.error(), "Download failed: "));
  if (!ending) {
    // Stored before the events go out, so a get_summary_model call made in answer to them can find
    // the text.
    remember_summary_failure(state, ending.error());
    emit_progress(services.app, "summary", 0, spec.size, true, ending.error());
  } else if (cancelled) {
    emit_progress(services.app, "summary", 0, spec.size, true, std::nullopt, true);
  } else {
    emit_progress(services.app, "summary", spec.size, spec.size, true);
  }
  // Sent after success, failure and cancel alike, and before the responder is answered.
  if (services.app != nullptr) (void)events::emit_meeting_state(*services.app, current_meeting_state(state));
  if (!ending) {
    responder.fail(ending.error());
  } else {
    responder.reply(nullptr);
  }
  start_next(next);
}

// The blocking part of "download_speaker_model".
void speaker_download(const Services& services, Responder& responder, const CancelFlag& flag) {
  auto& state = *services.state;
  auto ending = fetch_speaker_set(services, *flag);
  // The staging folder is never continued: whatever stopped it, it only holds space.
  std::error_code ec;
  // The removal comes before end_download. While the key is still registered no other speaker
  // download can have begun writing into this folder.
  if (!ending || *ending == SpeakerEnding::cancelled) {
    fs::remove_all(vocira_diarize::models::staging_dir(state.models_dir), ec);
  }
  if (!ending) ending = Err(download_failure_text("speakers", ending.error(), "Download failed: "));
  const auto next = end_download(state, "speakers");

  const auto total = vocira_diarize::models::kTotalBytes;
  if (!ending) {
    emit_progress(services.app, "speakers", 0, total, true, ending.error());
  } else if (*ending == SpeakerEnding::cancelled) {
    emit_progress(services.app, "speakers", 0, total, true, std::nullopt, true);
  } else {
    emit_progress(services.app, "speakers", total, total, true);
  }
  if (services.app != nullptr) (void)events::emit_meeting_state(*services.app, current_meeting_state(state));
  if (!ending) {
    responder.fail(ending.error());
  } else {
    responder.reply(nullptr);
  }
  start_next(next);
}

}  // namespace

// Copies the stage out under the lock, so callers can use the answer after the lock is released.
std::optional<ActiveMeeting> active_meeting(const AppState& state) {
  auto guard = state.meeting.lock.lock();
  if (!state.meeting.value) return std::nullopt;
  return ActiveMeeting{state.meeting.value->stage};
}

// A meeting in whichever stage blocks the deletion, the summarizing stage included.
vocira_core::Status ensure_no_active_meeting(const AppState& state) {
  if (active_meeting(state)) return Err(std::string(kStopMeetingFirst));
  return {};
}

Reply list_models(const Services& services) {
  auto& state = *services.state;
  std::vector<records::SpeechModelInfo> rows;
  // Held for the whole list, so the downloading flags of all rows belong to one moment.
  auto guard = state.downloads.lock.lock();
  for (const auto& spec : vocira_stt::models::catalogue()) {
    // The values are matched by position, so their order has to follow the record's fields.
    rows.push_back({spec.id, spec.label, spec.description, spec.size_bytes, spec.recommended,
                    vocira_stt::models::is_downloaded(state.models_dir, spec), registered(state, spec.id)});
  }
  return records::to_json_array(rows);
}

Reply delete_model(const Services& services, std::string id) {
  auto& state = *services.state;
  if (auto free = ensure_no_active_meeting(state); !free) return Err(free.error());
  const auto* spec = vocira_stt::models::find(id);
  if (spec == nullptr) return Err("unknown model " + id);
  // The chosen local model is refused whichever engine is selected, so it also stays while
  // dictation runs in the cloud.
  if (state.settings().local_model == id) return Err(std::string(kSpeechInUse));
  if (auto removed = vocira_stt::models::remove(state.models_dir, *spec); !removed) return Err(removed.error());
  state.invalidate_engine();
  return Json(nullptr);
}

Reply get_summary_model(const Services& services) {
  auto& state = *services.state;
  bool downloading = false;
  {
    auto guard = state.downloads.lock.lock();
    // Copied out so that the lock is released before summary_failure, which takes it again.
    downloading = registered(state, "summary");
  }
  records::SummaryModelStatus status;
  status.supported = vocira_core::settings::above_memory_floor();
  status.installed = vocira_summarize::models::is_downloaded(state.models_dir);
  status.downloading = downloading;
  if (!status.installed) status.error = summary_failure(state);
  std::error_code ec;
  // Reached when nothing else explains the state: a file stands at the final path, yet
  // is_downloaded doesn't accept it. A running download or a known failure takes precedence over
  // the damage text.
  if (!status.installed && !status.downloading && !status.error &&
      fs::exists(vocira_summarize::models::model_path(state.models_dir), ec)) {
    status.error = std::string(kSummaryDamaged);
  }
  return records::to_json(status);
}

Reply delete_summary_model(const Services& services) {
  auto& state = *services.state;
  if (auto free = ensure_no_active_meeting(state); !free) return Err(free.error());
  if (auto removed = vocira_summarize::models::remove(state.models_dir); !removed) return Err(removed.error());
  if (services.app != nullptr) (void)events::emit_meeting_state(*services.app, current_meeting_state(state));
  return Json(nullptr);
}

Reply get_speaker_model(const Services& services) {
  auto& state = *services.state;
  records::SpeakerModelStatus status;
  status.helper_installed = vocira_diarize::locate_helper(std::nullopt).has_value();
  status.installed = vocira_diarize::models::is_installed(state.models_dir);
  {
    // The lock covers just the table lookup; the helper and the installed set are looked up before
    // it.
    auto guard = state.downloads.lock.lock();
    status.downloading = registered(state, "speakers");
  }
  return records::to_json(status);
}

Reply delete_speaker_model(const Services& services) {
  auto& state = *services.state;
  if (auto free = ensure_no_active_meeting(state); !free) return Err(free.error());
  if (auto removed = vocira_diarize::models::remove(state.models_dir); !removed) return Err(removed.error());
  if (services.app != nullptr) (void)events::emit_meeting_state(*services.app, current_meeting_state(state));
  return Json(nullptr);
}

Reply storage_report(const Services& services) {
  auto& state = *services.state;
  const auto local_model = state.settings().local_model;
  const std::string engine_key = state.engine.key();
  // Read once, so the blocked reason and the summary row's loaded flag rest on the same answer.
  const auto meeting = active_meeting(state);
  const std::optional<std::string> meeting_block =
      meeting ? std::optional<std::string>(kStopMeetingFirst) : std::nullopt;

  records::StorageReport report;
  // Kept to the end because registered and partial_bytes below both need the caller to hold it.
  // Neither takes the lock itself.
  auto guard = state.downloads.lock.lock();
  for (const auto& spec : vocira_stt::models::catalogue()) {
    auto row = storage_row(spec.id, "Speech", spec.label);
    row.installed = vocira_stt::models::is_downloaded(state.models_dir, spec);
    row.size_bytes = row.installed ? file_size_or_zero(vocira_stt::models::model_path(state.models_dir, spec)) : 0;
    row.downloading = registered(state, spec.id);
    row.in_use = spec.id == local_model;
    row.loaded = engine_key == "local:" + spec.id;
    // For the model in use its own reason wins, even during a meeting; stopping the meeting would
    // not make it removable.
    row.remove_blocked = row.in_use ? std::optional<std::string>(kSpeechInUseRow) : meeting_block;
    row.partial_bytes = partial_bytes(state, spec.id);
    report.rows.push_back(std::move(row));
  }
  // With meetings off the report has speech rows alone. The summary row also needs a computer
  // above the memory floor.
  if (vocira_core::settings::meetings_enabled()) {
    auto speakers = storage_row("speakers", "Meetings", "Speaker labels");
    speakers.installed = vocira_diarize::models::is_installed(state.models_dir);
    speakers.size_bytes = speakers.installed ? dir_size(vocira_diarize::models::installed_dir(state.models_dir)) : 0;
    speakers.downloading = registered(state, "speakers");
    speakers.remove_blocked = meeting_block;
    speakers.partial_bytes = partial_bytes(state, "speakers");
    report.rows.push_back(std::move(speakers));

    if (vocira_core::settings::above_memory_floor()) {
      auto summary =
          storage_row("summary", "Meetings", "Meeting summaries: " + std::string(records::kSummaryModelLabel));
      summary.installed = vocira_summarize::models::is_downloaded(state.models_dir);
      summary.size_bytes =
          summary.installed ? file_size_or_zero(vocira_summarize::models::model_path(state.models_dir)) : 0;
      summary.downloading = registered(state, "summary");
      // Derived from the meeting's stage, not from a key as in the speech rows.
      summary.loaded = meeting && meeting->stage == records::MeetingStage::Summarizing;
      summary.remove_blocked = meeting_block;
      summary.partial_bytes = partial_bytes(state, "summary");
      report.rows.push_back(std::move(summary));
    }
  }
  // An installed model of 100 bytes with 30 left from a stopped download adds 130, and one that
  // isn't installed adds just its 30. A running download adds no partial bytes, since
  // partial_bytes gives 0 for it.
  for (const auto& row : report.rows) {
    if (row.installed) report.total_bytes += row.size_bytes;
    report.total_bytes += row.partial_bytes;
  }
  return records::to_json(report);
}

Reply delete_partial_download(const Services& services, std::string id) {
  auto& state = *services.state;
  const auto path = partial_download_path(state, id);
  if (!path) return Err("unknown model " + id);
  {
    // Downloads start on this thread too, so none can begin before the removal.
    auto guard = state.downloads.lock.lock();
    if (registered(state, id)) return Err(std::string(kDownloadRunning));
  }
  std::error_code ec;
  // Finding nothing to remove is not an error, so asking twice succeeds both times. Unlike the
  // other deletions this one isn't held up by a meeting.
  fs::remove_all(*path, ec);
  if (ec) return Err(os_error_text(ec));
  if (id == "summary") {
    // The remembered text described the file that was just removed, so it goes too.
    remember_summary_failure(state, std::nullopt);
    if (services.app != nullptr) (void)events::emit_meeting_state(*services.app, current_meeting_state(state));
  }
  return Json(nullptr);
}

void download_model(const Services& services, Responder responder, std::string id) {
  const auto* found = vocira_stt::models::find(id);
  if (found == nullptr) {
    responder.fail("unknown model " + id);
    return;
  }
  // A copy, so the digest can be replaced without touching the catalogue, and the job owns what it
  // reads.
  auto spec = *found;
  const auto& digests = services.state->seams.speech_model_sha1;
  if (auto digest = digests.find(id); digest != digests.end()) spec.sha1 = digest->second;
  start_download(
      services, id,
      [services, spec](Responder& responder, const CancelFlag& flag) {
        speech_download(services, responder, spec, flag);
      },
      std::move(responder));
}

void import_model_file(const Services& services, Responder responder, std::string id) {
  const auto* spec = vocira_stt::models::find(id);
  if (spec == nullptr) {
    responder.fail("unknown model " + id);
    return;
  }
  const auto& chooser = services.state->seams.choose_model_file;
  if (!chooser) {
    responder.fail("Vocira can't show a file chooser here.");
    return;
  }
  auto answer = std::make_shared<Responder>(std::move(responder));
  // The key is registered once a file has been chosen, so an open chooser doesn't hold up a
  // download of the same model. The catalogue entry is captured as a pointer and has to outlive
  // the callback and the job.
  chooser([services, spec, answer](std::optional<fs::path> file) {
    if (!file) {
      answer->reply(nullptr);  // the chooser was closed
      return;
    }
    auto flag = register_download(*services.state, spec->id);
    if (!flag) {
      answer->fail("Wait until the download of this model ends.");
      return;
    }
    pipeline::seams().run_blocking(
        [services, spec, file = *file, flag = *flag, answer] { speech_import(services, *answer, *spec, file, flag); });
  });
}

void download_summary_model(const Services& services, Responder responder) {
  if (auto available = summaries_available(); !available) {
    responder.fail(available.error());
    return;
  }
  // Clears the last failure before the new try, so its text can't come back if this one is
  // cancelled.
  remember_summary_failure(*services.state, std::nullopt);
  start_download(
      services, "summary",
      [services](Responder& responder, const CancelFlag& flag) { summary_download(services, responder, flag); },
      std::move(responder));
}

void download_speaker_model(const Services& services, Responder responder) {
  // Checked before the key is registered, so a refused call leaves nothing in the table.
  if (!vocira_core::settings::meetings_enabled()) {
    responder.fail("Meetings aren't available in this build.");
    return;
  }
  start_download(
      services, "speakers",
      [services](Responder& responder, const CancelFlag& flag) { speaker_download(services, responder, flag); },
      std::move(responder));
}

}  // namespace vocira_desktop_lib::commands
