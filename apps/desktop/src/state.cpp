/*
 * Holds the state shared across the desktop app and loads it from disk at start. create makes the
 * folders, then reads settings, history and activity in that order, reporting damaged files
 * without giving up. Afterwards each value is reached through methods that take its own lock, copy
 * or move the value, and let go, so callers never hold a reference into locked data. The phase and
 * its turn counter share one lock, which lets a late timer find out that a newer dictation has
 * begun.
 */
#include "vocira/desktop/state.hpp"

#include <sys/stat.h>

#include "vocira/core/atomic_file.hpp"
#include "vocira/core/log.hpp"
#include "vocira/core/unicode.hpp"

namespace vocira_desktop_lib {

namespace fs = std::filesystem;
using vocira_core::history::Activity;
using vocira_core::history::ActivityEntry;
using vocira_core::history::History;

namespace {

auto state_log() { return vocira_core::log::logger("vocira_desktop_lib::state"); }

}  // namespace

// Walks the history backwards, so its last item becomes the first entry. When there are too many,
// the surplus goes from the front: with a cap of 3 and 5 entries, the first 2 are erased and the
// order of the rest is kept.
Activity activity_from_history(const History& history) {
  Activity activity;
  for (auto item = history.items.rbegin(); item != history.items.rend(); ++item) {
    auto words = vocira_core::unicode::count_words(item->text);
    activity.entries.push_back(ActivityEntry{item->timestamp_ms, static_cast<std::uint32_t>(words), item->audio_ms});
  }
  if (activity.entries.size() > Activity::kMaxEntries) {
    activity.entries.erase(activity.entries.begin(),
                           activity.entries.end() - static_cast<std::ptrdiff_t>(Activity::kMaxEntries));
  }
  return activity;
}

// Members are initialised in the order of their declaration, so meetings_dir must stay declared
// before meetings, which is built from it.
AppState::AppState(const Folders& folders, std::vector<std::string> devices)
    : settings_path(folders.config_dir / "settings.json"),
      history_path(folders.data_dir / "history.json"),
      activity_path(folders.data_dir / "activity.json"),
      models_dir(folders.data_dir / "models"),
      data_dir(folders.data_dir),
      meetings_dir(folders.data_dir / "meetings"),
      meetings(meetings_dir),
      devices_("devices lock", std::move(devices)) {}

vocira_core::Result<std::shared_ptr<AppState>> AppState::create(const Folders& folders,
                                                                std::vector<std::string> devices) {
  // The folders must exist before anything is loaded or saved; this is the only failure that stops
  // the start.
  for (const auto& dir : {folders.config_dir, folders.data_dir}) {
    if (auto made = vocira_core::create_private_dir(dir); !made) return vocira_core::Err(made.error());
  }
  std::shared_ptr<AppState> state(new AppState(folders, std::move(devices)));
  const auto tell = [&state](const std::optional<vocira_core::DamagedFile>& damaged) {
    if (damaged) state->user_errors.report(nullptr, damaged->user_text());
  };
  auto settings = vocira_core::Settings::load(state->settings_path);
  tell(settings.damaged);
  // The values are set without their locks because no other caller has been given the state yet.
  state->settings_store.value = std::move(settings.value);
  auto history = History::load(state->history_path);
  tell(history.damaged);
  state->history.value = std::move(history.value);

  // A missing activity, or one with nothing readable left, is rebuilt from
  // the history.
  struct stat info {};
  bool rebuild = ::stat(state->activity_path.c_str(), &info) != 0;
  if (!rebuild) {
    auto activity = Activity::load(state->activity_path);
    tell(activity.damaged);
    // An intact but empty activity is left empty. After damage, the rebuild needs both `kept` and
    // an empty result; otherwise the entries that could be read stay, and the file is not
    // overwritten here.
    rebuild = activity.damaged && activity.damaged->kept && activity.value.entries.empty();
    state->activity.value = std::move(activity.value);
  }
  if (rebuild) {
    // Depends on the history having been loaded above. If saving fails, the rebuilt activity still
    // serves this run.
    state->activity.value = activity_from_history(state->history.value);
    if (auto saved = state->activity.value.save(state->activity_path); !saved) {
      state_log()->warn("could not seed activity: {}", saved.error());
    }
  }
  return state;
}

// Gives a copy: changing it has no effect until it is stored again, which apply_settings does.
vocira_core::Settings AppState::settings() {
  auto guard = settings_store.lock.lock_shared();
  return settings_store.value;
}

// Check and change happen under one lock, so of two callers leaving the same phase only one gets
// true.
bool AppState::transition(Phase from, Phase to) {
  auto guard = phase_.lock.lock();
  if (phase_.value.phase != from) return false;
  phase_.value.phase = to;
  return true;
}

Phase AppState::phase() {
  auto guard = phase_.lock.lock();
  return phase_.value.phase;
}

// Sets the phase whatever it was and leaves the turn alone; use transition when the current phase
// matters.
void AppState::set_phase(Phase phase) {
  auto guard = phase_.lock.lock();
  phase_.value.phase = phase;
}

// Starts only from Idle or Done, so a phase of Error must settle first. The turn goes up together
// with the phase, giving each dictation its own number.
bool AppState::begin_dictation() {
  auto guard = phase_.lock.lock();
  if (phase_.value.phase != Phase::Idle && phase_.value.phase != Phase::Done) return false;
  phase_.value.phase = Phase::Listening;
  ++phase_.value.turn;
  return true;
}

std::uint64_t AppState::turn() {
  auto guard = phase_.lock.lock();
  return phase_.value.turn;
}

// Returns to Idle only if the given turn is still the current one and has ended. If turn 4 is Done
// and a new dictation makes it 5, a late settle(4) changes nothing and returns false.
bool AppState::settle(std::uint64_t turn) {
  auto guard = phase_.lock.lock();
  const Phase phase = phase_.value.phase;
  if (phase_.value.turn != turn || (phase != Phase::Done && phase != Phase::Error)) return false;
  phase_.value.phase = Phase::Idle;
  return true;
}

std::vector<std::string> AppState::devices() {
  auto guard = devices_.lock.lock_shared();
  return devices_.value;
}

void AppState::set_devices(std::vector<std::string> devices) {
  auto guard = devices_.lock.lock();
  devices_.value = std::move(devices);
}

std::optional<std::string> AppState::token() {
  auto guard = token_.lock.lock_shared();
  return token_.value;
}

void AppState::set_token(std::optional<std::string> token) {
  auto guard = token_.lock.lock();
  token_.value = std::move(token);
}

std::optional<records::Account> AppState::account() {
  auto guard = account_.lock.lock_shared();
  return account_.value;
}

void AppState::set_account(std::optional<records::Account> account) {
  auto guard = account_.lock.lock();
  account_.value = std::move(account);
}

// Passes ownership to the caller and leaves null behind, so a second caller gets null and the
// stream is finished only once.
std::unique_ptr<vocira_core::stream::StreamHandle> AppState::take_stream() {
  auto guard = stream_.lock.lock();
  return std::move(stream_.value);
}

void AppState::put_stream(std::unique_ptr<vocira_core::stream::StreamHandle> stream) {
  auto guard = stream_.lock.lock();
  stream_.value = std::move(stream);
}

std::optional<std::thread> AppState::take_stream_pump() {
  auto guard = stream_pump_.lock.lock();
  std::optional<std::thread> pump = std::move(stream_pump_.value);
  // Moving from an optional leaves it holding an emptied thread. Without the reset, the next
  // caller would get that thread, which can't be joined, instead of nothing.
  stream_pump_.value.reset();
  return pump;
}

// Take and join the previous pump first: assigning over a thread that is still joinable ends the
// program.
void AppState::put_stream_pump(std::thread pump) {
  auto guard = stream_pump_.lock.lock();
  stream_pump_.value = std::move(pump);
}

// Clears the values in memory only, under two locks in turn, so a reader in between can see the
// account without its token.
void AppState::clear_session() {
  set_token(std::nullopt);
  set_account(std::nullopt);
}

}  // namespace vocira_desktop_lib
