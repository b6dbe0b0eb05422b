/*
 * Builds the tray menu as a tree of rows from a copy of the application state, and carries out the
 * action behind the row a user picks. read_inputs gathers settings, phase, devices, history and
 * activity; menu turns that copy into rows without going back to the state. set_actions stores the
 * list of actions and pick looks one up by index, so an index has meaning only against the list
 * stored last. fingerprint condenses the state behind the menu into a few small values. The action
 * list is shared and guarded by its own lock, while history, activity and meeting each have
 * theirs.
 */
#include "vocira/desktop/tray.hpp"

#include <algorithm>
#include <ctime>

#include "vocira/core/languages.hpp"
#include "vocira/core/log.hpp"
#include "vocira/core/named_lock.hpp"
#include "vocira/core/unicode.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/settings_commands.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/desktop/tray_header.hpp"
#include "vocira/desktop/windows.hpp"
#include "vocira/inject/inject.hpp"

namespace vocira_desktop_lib::tray {

namespace {

auto tray_log() { return vocira_core::log::logger("vocira_desktop_lib::tray"); }

constexpr std::size_t kDays = 7;
// A day more than the days shown, so no time zone or clock change can drop
// an entry of the first day.
constexpr std::int64_t kRecentWindowMs = (kDays + 1) * 24LL * 60 * 60 * 1000;

// A default-constructed Row serves as the separator, so changing the defaults of Row changes this
// too.
Row separator() { return Row{}; }

Row label(std::string text) {
  Row row;
  row.kind = Row::Kind::Label;
  row.text = std::move(text);
  row.enabled = false;
  return row;
}

Row item(Action action, std::string title, Check check = Check::None) {
  Row row;
  row.kind = Row::Kind::Item;
  row.action = std::move(action);
  row.text = std::move(title);
  row.check = check;
  return row;
}

Row submenu(std::string title, std::vector<Row> children) {
  Row row;
  row.kind = Row::Kind::Submenu;
  row.text = std::move(title);
  row.children = std::move(children);
  return row;
}

// The first row carries no device, so picking it clears the saved choice. The other rows carry the
// device name, which is also how the saved choice is matched: two devices with the same name would
// both be checked.
Row microphone_menu(const std::optional<std::string>& chosen, const std::vector<std::string>& devices) {
  std::vector<Row> children;
  const bool default_chosen = !chosen.has_value();
  std::string title = "System default";
  // The first listed device is shown as the default, so the order of devices matters: with "USB"
  // first the title reads "System default (USB)".
  if (!devices.empty() && default_chosen) title = "System default (" + devices.front() + ")";
  children.push_back(item(action::Microphone{}, std::move(title), default_chosen ? Check::On : Check::Off));
  // Added just when a device row or the row for a missing device follows, so the submenu does not
  // end in a separator.
  if (!devices.empty() || chosen) children.push_back(separator());
  bool chosen_present = false;
  for (const auto& name : devices) {
    const bool on = chosen && *chosen == name;
    chosen_present = chosen_present || on;
    children.push_back(item(action::Microphone{name}, name, on ? Check::On : Check::Off));
  }
  // A saved device that is unplugged still gets a checked row, disabled so it cannot be picked.
  // Without it the menu would show no choice at all.
  if (chosen && !chosen_present) {
    Row missing = item(action::Microphone{*chosen}, *chosen + " (not connected)", Check::On);
    missing.enabled = false;
    children.push_back(std::move(missing));
  }
  return submenu("Microphone", std::move(children));
}

Row language_menu(const std::string& language) {
  // An unknown language code leaves this empty, and then no row is checked.
  const auto current = vocira_core::languages::find(language);
  std::vector<Row> children;
  for (const auto& option : vocira_core::languages::all()) {
    const bool on = current && current->code == option.code;
    children.push_back(
        item(action::Language{std::string(option.code)}, std::string(option.name), on ? Check::On : Check::Off));
    if (option.code == "auto") children.push_back(separator());
  }
  return submenu("Language", std::move(children));
}

// Gives each local calendar day its own number. tm_yday is at most 365, so it fits below the
// factor of 1000: 31 December 2024 gives 124365 and 1 January 2025 gives 125000. Neighbouring days
// need not differ by one, so compare the values for equality and do not subtract them.
std::int64_t local_day(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  return static_cast<std::int64_t>(local.tm_year) * 1000 + local.tm_yday;
}

// A function-local static is created on first use, and the language makes that thread-safe. Hold
// this lock for as long as the reference from actions() is in use.
vocira_core::NamedMutex& actions_lock() {
  static vocira_core::NamedMutex lock("tray actions lock");
  return lock;
}
std::vector<Action>& actions() {
  static std::vector<Action> list;
  return list;
}

}  // namespace

// Turns a dictation into a one-line title. Each run of white space becomes one space, and leading
// and trailing runs vanish, because a space is written only once a later visible character
// arrives: "  a \n b " becomes "a b".
std::string recent_title(std::string_view text) {
  std::u32string collapsed;
  bool pending_space = false;
  // There is no increment here because next_code_point moves pos forward.
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = vocira_core::unicode::next_code_point(text, pos);
    if (vocira_core::unicode::is_white_space(c)) {
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) collapsed += U' ';
    pending_space = false;
    collapsed += c;
  }
  // The limit counts code points and not bytes, so a cut cannot split a UTF-8 sequence. The
  // ellipsis comes on top of kTitleLength, after any space left at the cut is removed.
  if (collapsed.size() <= kTitleLength) return vocira_core::unicode::encode(collapsed);
  collapsed.resize(kTitleLength);
  while (!collapsed.empty() && vocira_core::unicode::is_white_space(collapsed.back())) collapsed.pop_back();
  return vocira_core::unicode::encode(collapsed) + "…";
}

std::vector<Row> rows(const vocira_core::Settings& settings, bool listening, const std::vector<std::string>& devices,
                      const std::vector<Recent>& recent) {
  std::vector<Row> out;
  // This row has no text: it marks the place where menu puts the header lines.
  Row header;
  header.kind = Row::Kind::Header;
  header.enabled = false;
  out.push_back(std::move(header));
  out.push_back(separator());
  out.push_back(item(action::ToggleDictation{}, listening ? "Finish dictation" : "Start dictation"));
  // Without recent dictations both the heading and its separator are left out, so two separators
  // do not meet.
  if (!recent.empty()) {
    out.push_back(separator());
    out.push_back(label("Recent"));
    for (const auto& dictation : recent) {
      // The action holds the id and not the text, so perform has to look the dictation up again
      // when the row is picked.
      Row copy = item(action::CopyRecent{dictation.id}, dictation.title);
      copy.icon = "edit-copy";
      out.push_back(std::move(copy));
    }
  }
  out.push_back(separator());
  out.push_back(microphone_menu(settings.input_device, devices));
  out.push_back(language_menu(settings.language));
  out.push_back(separator());
  out.push_back(item(action::Open{}, "Open Vocira…"));
  Row settings_row = item(action::OpenSettings{}, "Settings…");
  settings_row.key = ',';
  out.push_back(std::move(settings_row));
  out.push_back(item(action::CheckUpdates{}, "Check for Updates…"));
  out.push_back(separator());
  Row quit = item(action::Quit{}, "Quit Vocira");
  quit.key = 'q';
  out.push_back(std::move(quit));
  return out;
}

// Takes the history lock and the activity lock one after the other, never together. The parts can
// therefore come from slightly different moments.
Inputs read_inputs(AppState& state, std::chrono::system_clock::time_point now) {
  Inputs inputs;
  inputs.settings = state.settings();
  inputs.phase = state.phase();
  {
    auto guard = state.history.lock.lock();
    const auto& items = state.history.value.items;
    // Takes entries from the front, where fingerprint also expects the newest one.
    for (std::size_t i = 0; i < items.size() && i < kRecentCount; ++i) {
      inputs.recent.push_back({items[i].id, recent_title(items[i].text)});
    }
  }
  inputs.devices = state.devices();
  {
    // Only the last week counts: pick it out with plain comparisons before
    // the per-entry calendar work, which is costly over a full list.
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Clamped at zero before the cast: a clock set close to 1970 would otherwise give a negative
    // number that wraps to a huge unsigned one, and no entry would pass.
    const auto cutoff = static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_ms - kRecentWindowMs));
    vocira_core::history::Activity recent;
    {
      // Entries are copied out under the lock, and the calendar work in last_days runs after it is
      // released.
      auto guard = state.activity.lock.lock();
      for (const auto& entry : state.activity.value.entries) {
        if (entry.timestamp_ms >= cutoff) recent.entries.push_back(entry);
      }
    }
    inputs.days = recent.last_days(kDays, now);
  }
  // Uses the same day count and the same now as last_days, so each letter lines up with its bar.
  inputs.letters = tray_header::weekday_letters(kDays, now);
  return inputs;
}

// Dictation and a meeting being recorded share one icon. Listening is tested first, so the meeting
// lock is not taken in that case.
std::string_view icon_name(AppState& state) {
  if (state.phase() == Phase::Listening) return kRecordingIcon;
  auto guard = state.meeting.lock.lock();
  const bool recording_meeting = state.meeting.value && state.meeting.value->stage == records::MeetingStage::Recording;
  return recording_meeting ? kRecordingIcon : kIdleIcon;
}

std::vector<Row> menu(const Inputs& inputs) {
  std::vector<Row> out;
  for (auto& row : rows(inputs.settings, inputs.phase == Phase::Listening, inputs.devices, inputs.recent)) {
    if (row.kind != Row::Kind::Header) {
      out.push_back(std::move(row));
      continue;
    }
    // The header row itself is dropped and each header line becomes a disabled label in its place.
    for (auto& line : tray_header::lines(inputs.days, inputs.letters)) out.push_back(label(std::move(line)));
  }
  return out;
}

Fingerprint fingerprint(AppState& state, std::chrono::system_clock::time_point now) {
  Fingerprint print;
  const auto settings = state.settings();
  // The leading "1" or "0" keeps a device with an empty name apart from no device. For language
  // "en", device "USB" gives "en", a newline and "1USB"; no device gives "en", a newline and "0".
  print.settings_part = settings.language + '\n' + (settings.input_device ? "1" + *settings.input_device : "0");
  print.phase = state.phase();
  print.devices = state.devices();
  {
    auto guard = state.history.lock.lock();
    const auto& items = state.history.value.items;
    // Size and newest id complement each other: if one entry is dropped as another arrives, the
    // size stays the same but the id changes.
    print.history_size = items.size();
    if (!items.empty()) print.newest_id = items.front().id;
  }
  {
    auto guard = state.activity.lock.lock();
    const auto& entries = state.activity.value.entries;
    print.activity_size = entries.size();
    // Activity keeps its latest entry at the back, while history keeps it at the front.
    if (!entries.empty()) print.last_activity_ms = entries.back().timestamp_ms;
  }
  // Changes at local midnight, when the day bars move on even though no data changed.
  print.local_day = local_day(now);
  return print;
}

// Replaces the whole list, so an index obtained for the old list may now name another action or
// none.
void set_actions(std::vector<Action> list) {
  auto guard = actions_lock().lock();
  actions() = std::move(list);
}

// Returns a copy made under the lock, so a later set_actions cannot pull the action away while it
// is being performed. An index past the end gives nullopt.
std::optional<Action> action_at(std::size_t index) {
  auto guard = actions_lock().lock();
  if (index >= actions().size()) return std::nullopt;
  return actions()[index];
}

// The last seam is empty, which makes perform quit without asking, even during a meeting
// recording.
PickSeams default_pick_seams() {
  return PickSeams{vocira_inject::copy_to_clipboard, pipeline::start, pipeline::stop,
                   [] { tray_log()->info("updates come from the package manager"); }, nullptr};
}

void pick(AppHandle& app, const std::shared_ptr<AppState>& state, std::size_t index, const PickSeams& seams) {
  auto action = action_at(index);
  if (!action) {
    tray_log()->warn("a menu row outlived what it was for (tag {})", index);
    return;
  }
  perform(app, state, *action, seams);
}

void perform(AppHandle& app, const std::shared_ptr<AppState>& state, const Action& chosen, const PickSeams& seams) {
  // A failed save is only logged; nothing is passed back to the caller.
  auto save = [&](vocira_core::Settings next) {
    if (auto applied = commands::apply_settings(app, state, std::move(next)); !applied) {
      tray_log()->warn("the menu bar could not save that: {}", applied.error());
    }
  };
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, action::ToggleDictation>) {
          // The phase is read once. Reading it again after stopping could find Idle or Done and
          // start a new dictation from the same click. In phases other than these three the pick
          // does nothing.
          const Phase phase = state->phase();
          if (phase == Phase::Listening) seams.stop_dictation(app, state);
          if (phase == Phase::Idle || phase == Phase::Done) seams.start_dictation(app, state);
        } else if constexpr (std::is_same_v<A, action::Open>) {
          main_window::show(app);
        } else if constexpr (std::is_same_v<A, action::OpenSettings>) {
          main_window::show(app, std::string("settings"));
        } else if constexpr (std::is_same_v<A, action::CheckUpdates>) {
          // The package manager updates this build; there is no updater.
          seams.explain_updates();
        } else if constexpr (std::is_same_v<A, action::Quit>) {
          bool recording = false;
          {
            // The lock covers only this check and is released before the confirmation or the exit
            // runs.
            auto guard = state->meeting.lock.lock();
            recording = state->meeting.value && state->meeting.value->stage == records::MeetingStage::Recording;
          }
          // The app handle lives as long as the process.
          if (recording && seams.confirm_quit) {
            // Captures the address of app by value, because the callback may run after perform has
            // returned and its locals are gone.
            seams.confirm_quit([handle = &app] { handle->request_exit(); });
          } else {
            app.request_exit();
          }
        } else if constexpr (std::is_same_v<A, action::CopyRecent>) {
          // The entry may have left the history since the menu was built, in which case nothing is
          // copied. The text is copied out under the lock so that the clipboard call runs without
          // it.
          std::optional<std::string> text;
          {
            auto guard = state->history.lock.lock();
            for (const auto& entry : state->history.value.items) {
              if (entry.id == a.history_id) {
                text = entry.text;
                break;
              }
            }
          }
          if (!text) return;
          if (auto copied = seams.copy_to_clipboard(std::move(*text)); !copied) {
            tray_log()->warn("could not copy that dictation: {}", copied.error());
          }
        } else if constexpr (std::is_same_v<A, action::Microphone>) {
          // Starts from the current settings and changes one field, so changes made since the menu
          // was built are kept.
          auto next = state->settings();
          next.input_device = a.device;
          save(std::move(next));
        } else if constexpr (std::is_same_v<A, action::Language>) {
          auto next = state->settings();
          next.language = a.code;
          save(std::move(next));
        }
      },
      chosen);
}

}  // namespace vocira_desktop_lib::tray
