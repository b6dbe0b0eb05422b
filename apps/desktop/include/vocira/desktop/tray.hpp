// The tray menu's content, apart from any toolkit: which rows it shows for
// the current settings, phase, devices, history and activity, and what a
// picked row does. The indicator side (shell/tray.cpp) turns the rows into
// menu items and hands picks back here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vocira/core/activity.hpp"
#include "vocira/core/result.hpp"
#include "vocira/core/settings.hpp"
#include "vocira/desktop/app_handle.hpp"
#include "vocira/desktop/phase.hpp"

namespace vocira_desktop_lib {
class AppState;
}

namespace vocira_desktop_lib::tray {

// What an actionable row does when picked.
namespace action {
struct ToggleDictation {
  bool operator==(const ToggleDictation&) const = default;
};
struct Open {
  bool operator==(const Open&) const = default;
};
struct OpenSettings {
  bool operator==(const OpenSettings&) const = default;
};
struct CheckUpdates {
  bool operator==(const CheckUpdates&) const = default;
};
struct Quit {
  bool operator==(const Quit&) const = default;
};
struct CopyRecent {
  std::uint64_t history_id = 0;
  bool operator==(const CopyRecent&) const = default;
};
struct Microphone {
  std::optional<std::string> device;  // none: the system default
  bool operator==(const Microphone&) const = default;
};
struct Language {
  std::string code;
  bool operator==(const Language&) const = default;
};
}  // namespace action
using Action = std::variant<action::ToggleDictation, action::Open, action::OpenSettings, action::CheckUpdates,
                            action::Quit, action::CopyRecent, action::Microphone, action::Language>;

enum class Check { None, Off, On };

struct Row {
  enum class Kind {
    Separator,
    Header,   // stands for the statistics rows (tray_header)
    Label,    // disabled text
    Item,     // actionable
    Submenu,  // `text` with `children`
  };
  Kind kind = Kind::Separator;
  std::string text;
  std::optional<Action> action;     // Item only
  std::optional<std::string> icon;  // freedesktop icon name
  std::optional<char> key;          // shown as Ctrl+key
  bool enabled = true;
  Check check = Check::None;
  std::vector<Row> children;  // Submenu only

  bool operator==(const Row&) const = default;
};

// A recent dictation as the menu lists it.
struct Recent {
  std::uint64_t id = 0;
  std::string title;
  bool operator==(const Recent&) const = default;
};

inline constexpr std::size_t kRecentCount = 3;
inline constexpr std::size_t kTitleLength = 30;  // characters, then "…"
inline constexpr std::string_view kUpdatesUnavailable = "Updates are only available in the installed app.";

// The text with every run of white space made one space and trimmed; past
// 30 characters cut after the 30th, trimmed again and ended with "…".
std::string recent_title(std::string_view text);

// The menu's rows for these inputs, the statistics as one Header row.
std::vector<Row> rows(const vocira_core::Settings& settings, bool listening, const std::vector<std::string>& devices,
                      const std::vector<Recent>& recent);

// The tray's icon names (the application's icon theme): the application's
// icon, and a distinct one while the microphone records, that is while a
// dictation listens or a meeting is being recorded.
inline constexpr std::string_view kIdleIcon = "app.vocira.Vocira";
inline constexpr std::string_view kRecordingIcon = "app.vocira.Vocira-recording";
std::string_view icon_name(AppState& state);

// Everything the menu shows, copied out of the state one lock at a time.
struct Inputs {
  vocira_core::Settings settings;
  Phase phase = Phase::Idle;
  std::vector<std::string> devices;
  std::vector<Recent> recent;
  std::vector<vocira_core::history::DayActivity> days;  // seven, oldest first
  std::vector<std::string> letters;                     // their weekday letters
};
Inputs read_inputs(AppState& state, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The rows with the Header replaced by the statistics' text rows.
std::vector<Row> menu(const Inputs& inputs);

// A cheap fingerprint of the inputs, to learn whether a rebuild is due
// without reading them all: equal fingerprints mean an equal menu.
struct Fingerprint {
  std::string settings_part;  // microphone and language
  Phase phase = Phase::Idle;
  std::vector<std::string> devices;
  std::size_t history_size = 0;
  std::uint64_t newest_id = 0;
  std::size_t activity_size = 0;
  std::uint64_t last_activity_ms = 0;
  std::int64_t local_day = 0;
  bool operator==(const Fingerprint&) const = default;
};
Fingerprint fingerprint(AppState& state, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The actions of the menu last built; a menu item carries its action's index.
void set_actions(std::vector<Action> actions);
// The action at `index`, none when the menu has been rebuilt smaller since.
std::optional<Action> action_at(std::size_t index);

// What picks reach outside the state; tests replace them.
struct PickSeams {
  std::function<vocira_core::Status(std::string text)> copy_to_clipboard;
  std::function<void(AppHandle&, const std::shared_ptr<AppState>&)> start_dictation;
  std::function<void(AppHandle&, const std::shared_ptr<AppState>&)> stop_dictation;
  // Tells the user that updates come from the package manager (this build has no updater).
  std::function<void()> explain_updates;
  // Asks whether to quit while a meeting is being recorded; calls `quit` when the answer is yes.
  std::function<void(std::function<void()> quit)> confirm_quit;
};
PickSeams default_pick_seams();

// Carries out the action of the row with that index.
void pick(AppHandle& app, const std::shared_ptr<AppState>& state, std::size_t index,
          const PickSeams& seams = default_pick_seams());
void perform(AppHandle& app, const std::shared_ptr<AppState>& state, const Action& action,
             const PickSeams& seams = default_pick_seams());

}  // namespace vocira_desktop_lib::tray
