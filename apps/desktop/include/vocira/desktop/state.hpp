// The one record of the program's mutable state, shared by the main thread,
// the pipelines' threads, blocking jobs and async tasks.
//
// Every mutable slot has a lock of its own, named by what it guards; a lock
// whose holder failed is poisoned and the next access is fatal with its name.
// Accessors take at most one lock at a time and hand out copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vocira/audio/file_recorder.hpp"
#include "vocira/core/activity.hpp"
#include "vocira/core/engine.hpp"
#include "vocira/core/history.hpp"
#include "vocira/core/meeting_store.hpp"
#include "vocira/core/named_lock.hpp"
#include "vocira/core/result.hpp"
#include "vocira/core/settings.hpp"
#include "vocira/core/stream.hpp"
#include "vocira/desktop/engine_cache.hpp"
#include "vocira/desktop/folders.hpp"
#include "vocira/desktop/meeting_slot.hpp"
#include "vocira/desktop/phase.hpp"
#include "vocira/desktop/pipeline_capture.hpp"
#include "vocira/desktop/records.hpp"
#include "vocira/desktop/user_errors.hpp"

namespace vocira_desktop_lib {

class AppHandle;
class AppState;
namespace commands {
struct SettingsEffects;
}
namespace pipeline {
struct CloudSeams;
}
namespace account {
struct Seams;
}

// What the features reach outside this process. The program's start-up
// builds the real ones and a test its own, before any feature runs; read
// without a lock after that.
struct FeatureSeams {
  // How a new settings record takes effect; none skips every effect.
  std::shared_ptr<const commands::SettingsEffects> settings_effects;
  // The account portal's web address for a service address; without one the
  // portal is the service address.
  std::function<std::string(std::string_view api_base)> portal_url_for;
  // Called by get_permissions before it answers, so that a shortcut waiting
  // for Accessibility starts as soon as it is there.
  std::function<void()> permissions_poll;
  // Loads the engine after a model download; pipeline::warm_up when empty.
  std::function<void(AppHandle& app, const std::shared_ptr<AppState>& state)> warm_up_engine;
  // The capture and connection wait of a cloud dictation; none uses the
  // microphone through the sound server.
  std::shared_ptr<const pipeline::CloudSeams> cloud;
  // The secret store, the browser and the cloud switch of the account; none
  // uses account::default_seams().
  std::shared_ptr<const account::Seams> account;
  // Speech model digests by id that replace the catalogue's (tests serve
  // bodies of their own).
  std::map<std::string, std::string> speech_model_sha1;
  // Asks the user for a model file and calls back with it, or with none when
  // they close the chooser: a native dialog in the program.
  std::function<void(std::function<void(std::optional<std::filesystem::path>)>)> choose_model_file;
};

// A lock and the value it guards.
template <typename T, typename Lock = vocira_core::NamedMutex>
struct Guarded {
  explicit Guarded(std::string lock_name, T initial = T{}) : lock(std::move(lock_name)), value(std::move(initial)) {}
  Lock lock;
  T value;
};

// A running model download, and the one asked for again while it still
// unwinds from a cancel: that one starts when the running one has ended.
struct DownloadSlot {
  std::shared_ptr<std::atomic<bool>> cancel;       // read by the running transfer
  std::shared_ptr<std::atomic<bool>> next_cancel;  // read by the one asked for again
  std::function<void()> next;                      // starts it; empty when none waits
};

class AppState {
 public:
  // Creates the configuration and data folders (mode 0700) and loads what
  // the files hold: settings, history, and activity (rebuilt from the history
  // and saved when its file is missing or held nothing readable). A file that
  // could not be read whole has been kept aside by its reader; the user is
  // told through `user_errors`. `devices` is the input-device list at start.
  // Fails only when a folder cannot be created.
  static vocira_core::Result<std::shared_ptr<AppState>> create(const Folders& folders,
                                                               std::vector<std::string> devices);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Fixed after creation.
  const std::filesystem::path settings_path;
  const std::filesystem::path history_path;
  const std::filesystem::path activity_path;
  const std::filesystem::path models_dir;
  const std::filesystem::path data_dir;
  const std::filesystem::path meetings_dir;
  vocira_core::meeting::MeetingStore meetings;

  // The settings in effect. Readers use settings(); a new record takes
  // effect by writing it here under the write lock.
  Guarded<vocira_core::Settings, vocira_core::NamedSharedMutex> settings_store{"settings lock"};
  // A copy of the settings in effect.
  vocira_core::Settings settings();

  // What the user is to be told outside any command's reply.
  UserErrors user_errors;

  FeatureSeams seams;

  // Locked directly by the parts that own their use.
  Guarded<vocira_core::history::History> history{"history lock"};
  Guarded<vocira_core::history::Activity> activity{"activity lock"};
  // The capture of the running dictation; filled and emptied by the pipeline.
  Guarded<std::unique_ptr<pipeline::Capture>> recorder{"recorder lock"};
  // The loaded speech engine, for dictation and meetings alike.
  EngineCache engine;
  // The running meeting and the recorder of its file. Lock order: the
  // meeting lock before the meeting recorder lock. Mutable so that read-only
  // guards can look at the slot.
  mutable Guarded<std::optional<meeting::ActiveMeeting>> meeting{"meeting lock"};
  Guarded<std::optional<vocira_audio::wav::FileRecorder>> meeting_recorder{"meeting recorder lock"};
  // Running model downloads by key (speech model id, "speakers", "summary").
  Guarded<std::map<std::string, DownloadSlot>> downloads{"downloads lock"};
  // The error of the last failed download by key, while it matters.
  Guarded<std::map<std::string, std::string>> download_failures{"download failures lock"};

  // Compare-and-set of the phase: true when it was `from` and is now `to`.
  bool transition(Phase from, Phase to);
  Phase phase();
  void set_phase(Phase phase);
  // A dictation starts from Idle, or from Done while the last one is still
  // shown; each start is a new turn. True when the phase is now Listening.
  bool begin_dictation();
  // The turn of the dictation started last.
  std::uint64_t turn();
  // Back to Idle from Done or Error, unless a dictation started after `turn`;
  // true when it went back.
  bool settle(std::uint64_t turn);

  std::vector<std::string> devices();
  void set_devices(std::vector<std::string> devices);

  std::optional<std::string> token();
  void set_token(std::optional<std::string> token);
  std::optional<records::Account> account();
  void set_account(std::optional<records::Account> account);

  // Moves the live stream (or its pump thread) out; the slot is empty after.
  std::unique_ptr<vocira_core::stream::StreamHandle> take_stream();
  void put_stream(std::unique_ptr<vocira_core::stream::StreamHandle> stream);
  std::optional<std::thread> take_stream_pump();
  void put_stream_pump(std::thread pump);

  // Signs out locally: token, then account, each under its own lock.
  void clear_session();
  // Drops the cached engine. A job holding it keeps it alive until it lets go.
  void invalidate_engine() { engine.clear(); }

 private:
  AppState(const Folders& folders, std::vector<std::string> devices);

  struct PhaseSlot {
    Phase phase = Phase::Idle;
    std::uint64_t turn = 0;
  };
  Guarded<PhaseSlot> phase_{"phase lock"};
  Guarded<std::vector<std::string>, vocira_core::NamedSharedMutex> devices_{"devices lock"};
  Guarded<std::optional<std::string>, vocira_core::NamedSharedMutex> token_{"token lock"};
  Guarded<std::optional<records::Account>, vocira_core::NamedSharedMutex> account_{"account lock"};
  Guarded<std::unique_ptr<vocira_core::stream::StreamHandle>> stream_{"stream lock"};
  Guarded<std::optional<std::thread>> stream_pump_{"stream pump lock"};
};

// The activity that a history implies: one entry per item, oldest first,
// words counted on the delivered text; at most Activity::kMaxEntries (the newest).
vocira_core::history::Activity activity_from_history(const vocira_core::history::History& history);

}  // namespace vocira_desktop_lib
