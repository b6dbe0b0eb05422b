// The tray menu's content for given inputs, its statistics rows, and where
// each pick leads.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "fake_app.hpp"
#include "temp_dir.hpp"
#include "vocira/core/languages.hpp"
#include "vocira/desktop/settings_commands.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/desktop/tray.hpp"
#include "vocira/desktop/tray_header.hpp"

namespace vocira_desktop_lib::tray {
namespace {

using testing::FakeApp;
using vocira_core::Settings;
using vocira_core::history::DayActivity;
using vocira_test::TempDir;

// A row as one line: kind, text, marks.
std::string describe(const Row& row) {
  // Only items go on to the marks below. The other kinds return at once, so an unexpected mark on
  // a label or submenu wouldn't show in a comparison.
  switch (row.kind) {
    case Row::Kind::Separator: return "---";
    case Row::Kind::Header: return "[header]";
    case Row::Kind::Label: return "label " + row.text;
    case Row::Kind::Submenu: return "submenu " + row.text;
    case Row::Kind::Item: break;
  }
  std::string out = row.text;
  // Besides on and off there is a state without a mark, used by rows that can't be checked, such
  // as “Start dictation”.
  if (row.check == Check::On) out += " [x]";
  if (row.check == Check::Off) out += " [ ]";
  if (!row.enabled) out += " (disabled)";
  if (row.key) out += std::string(" ^") + *row.key;
  if (row.icon) out += " @" + *row.icon;
  return out;
}
std::vector<std::string> describe(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(describe(row));
  return out;
}
// The result points into the given rows, so these have to stay in a named variable while it is
// used. A missing title throws, which fails the test with the title in the message instead of
// returning a row that isn't there.
const Row& submenu(const std::vector<Row>& rows, std::string_view title) {
  for (const auto& row : rows) {
    if (row.kind == Row::Kind::Submenu && row.text == title) return row;
  }
  throw std::runtime_error("no submenu " + std::string(title));
}

TEST(TrayRows, WholeMenuWithRecentDictations) {
  Settings settings;
  const auto rows = tray::rows(settings, false, {"Built-in"}, {{7, "hello"}, {5, "older"}});
  const std::vector<std::string> expected = {"[header]",
                                             "---",
                                             "Start dictation",
                                             "---",
                                             "label Recent",
                                             "hello @edit-copy",
                                             "older @edit-copy",
                                             "---",
                                             "submenu Microphone",
                                             "submenu Language",
                                             "---",
                                             "Open Vocira…",
                                             "Settings… ^,",
                                             "Check for Updates…",
                                             "---",
                                             "Quit Vocira ^q"};
  EXPECT_EQ(describe(rows), expected);
  // The action carries the history id and not the row's place. A pick can then still find the
  // right text after newer dictations have moved the rows.
  EXPECT_EQ(rows[5].action, Action(action::CopyRecent{7}));
  EXPECT_EQ(rows[6].action, Action(action::CopyRecent{5}));
}

// Without recent dictations the label and its separator go as well, so the microphone submenu
// moves up to row 4. The flag for listening changes the wording of the same dictation row.
TEST(TrayRows, EmptyHistoryHasNoRecentSectionAndListeningFinishes) {
  const auto rows = tray::rows(Settings{}, true, {}, {});
  ASSERT_GE(rows.size(), 5u);
  EXPECT_EQ(describe(rows[2]), "Finish dictation");
  EXPECT_EQ(describe(rows[3]), "---");
  EXPECT_EQ(describe(rows[4]), "submenu Microphone");
}

// The default row names the first device, but only while the default is chosen. A chosen device
// that isn't plugged in keeps a row of its own, checked but disabled, so the menu still shows what
// is set. The separator appears only when there is a row to put below it.
TEST(TrayRows, MicrophoneSubmenu) {
  struct Case {
    std::string name;
    std::optional<std::string> chosen;
    std::vector<std::string> devices;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"nothing at all", std::nullopt, {}, {"System default [x]"}},
      {"default with devices", std::nullopt, {"A", "B"}, {"System default (A) [x]", "---", "A [ ]", "B [ ]"}},
      {"chosen present", "B", {"A", "B"}, {"System default [ ]", "---", "A [ ]", "B [x]"}},
      {"chosen unplugged",
       "USB Mic",
       {"A"},
       {"System default [ ]", "---", "A [ ]", "USB Mic (not connected) [x] (disabled)"}},
      {"chosen, no devices", "USB Mic", {}, {"System default [ ]", "---", "USB Mic (not connected) [x] (disabled)"}},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.input_device = c.chosen;
    const auto rows = tray::rows(settings, false, c.devices, {});
    EXPECT_EQ(describe(submenu(rows, "Microphone").children), c.expected) << c.name;
  }
  Settings settings;
  settings.input_device = "USB Mic";
  const auto unplugged = tray::rows(settings, false, {"A"}, {});
  const auto& mic = submenu(unplugged, "Microphone").children;
  // An action without a name stands for the system default. Row 1 is the separator, which is why
  // device A is row 2.
  EXPECT_EQ(mic[0].action, Action(action::Microphone{}));
  EXPECT_EQ(mic[2].action, Action(action::Microphone{"A"}));
}

TEST(TrayRows, LanguageSubmenuFollowsTheTable) {
  const auto table = vocira_core::languages::all();
  struct Case {
    std::string setting;
    std::optional<std::string> checked;
  };
  // The code is matched without regard to outer spaces and capitals, so “ DE ” checks de. A code
  // that isn't in the table checks no row at all, and en-US isn't shortened to en.
  for (const auto& c :
       {Case{"auto", "auto"}, Case{" DE ", "de"}, Case{"xx", std::nullopt}, Case{"en-US", std::nullopt}}) {
    Settings settings;
    settings.language = c.setting;
    const auto menu = tray::rows(settings, false, {}, {});
    const auto& children = submenu(menu, "Language").children;
    // One more than the table, because of the separator after the first row.
    ASSERT_EQ(children.size(), table.size() + 1) << c.setting;
    EXPECT_EQ(describe(children[1]), "---");
    std::optional<std::string> on;
    // Counts table rows and not menu rows. Skipping the separator keeps the two in step: menu row
    // 2 is table row 1.
    std::size_t row = 0;
    for (const auto& child : children) {
      if (child.kind == Row::Kind::Separator) continue;
      EXPECT_EQ(child.text, table[row].name);
      EXPECT_EQ(child.action, Action(action::Language{std::string(table[row].code)}));
      if (child.check == Check::On) on = std::string(table[row].code);
      ++row;
    }
    EXPECT_EQ(on, c.checked) << c.setting;
  }
}

// White space is joined into single spaces and trimmed before the length is measured. At most 30
// characters are kept, and the ellipsis comes on top of them. Characters are counted and not
// bytes: 28 letters followed by “éüöß” make 32, so the cut falls after “éü”.
TEST(TrayRows, RecentTitles) {
  struct Case {
    std::string text;
    std::string title;
  };
  const Case cases[] = {
      {std::string(30, 'a'), std::string(30, 'a')},
      {std::string(31, 'a'), std::string(30, 'a') + "…"},
      {"one  two \n three", "one two three"},
      {"\t padded \u00a0", "padded"},
      {std::string(29, 'a') + " bcd", std::string(29, 'a') + "…"},  // cut at a space: trimmed
      {std::string(28, 'a') + "éüöß", std::string(28, 'a') + "éü…"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(recent_title(c.text), c.title) << c.text;
}

// The cases fit 1.5 seconds of typing per word, less the time spoken. For 400 words that is 10
// minutes, minus 2 of audio, so 8. Speaking for longer than typing would take gives 0 and not a
// negative time.
TEST(TrayHeader, TimeSaved) {
  struct Case {
    std::uint64_t words;
    std::uint64_t audio_ms;
    std::string value;
    std::string unit;
  };
  // The unit is chosen before rounding to seconds: 20 words are exactly 30 seconds and become 1
  // min, while 29.999 seconds still read as 30 sec. From there on whole minutes count, so 4780
  // words, 119.5 minutes, round to 120 and show as 2 hrs. Minutes left over follow a colon with
  // two digits, as in 1:05 for 65 minutes.
  const Case cases[] = {
      {400, 120'000, "8", "min"}, {1, 0, "2", "sec"},    {0, 0, "0", "sec"},        {10, 600'000, "0", "sec"},
      {19, 0, "29", "sec"},       {20, 0, "1", "min"},   {40, 30'001, "30", "sec"}, {2400, 0, "1", "hr"},
      {2600, 0, "1:05", "hrs"},   {4780, 0, "2", "hrs"}, {4800, 0, "2", "hrs"},     {7200, 0, "3", "hrs"},
  };
  for (const auto& c : cases) {
    const auto saved = tray_header::time_saved({c.words, c.audio_ms, 1});
    EXPECT_EQ(saved.value, c.value) << c.words << " words " << c.audio_ms << " ms";
    EXPECT_EQ(saved.unit, c.unit) << c.words << " words " << c.audio_ms << " ms";
  }
  EXPECT_EQ(tray_header::saved_line({400, 120'000, 3}), "8 min saved");
}

// Only exactly one takes the singular; zero is plural. The words and the dictations choose their
// form separately, and both get a comma at the thousands.
TEST(TrayHeader, Totals) {
  EXPECT_EQ(tray_header::totals_line({12345, 0, 1}), "12,345 words · 1 dictation");
  EXPECT_EQ(tray_header::totals_line({1, 0, 2}), "1 word · 2 dictations");
  EXPECT_EQ(tray_header::totals_line({0, 0, 0}), "0 words · 0 dictations");
  EXPECT_EQ(tray_header::totals_line({1234567, 0, 1000}), "1,234,567 words · 1,000 dictations");
}

// Each bar has one of eight heights, measured against the day with the most words. With 100 as the
// top, 50 gives the fourth height and 25 the second. A day with 1 word gets the lowest bar, the
// same as a day with none. When all days are empty there is no top to divide by, and every bar is
// the lowest.
TEST(TrayHeader, BarsFollowTheBusiestDay) {
  const std::vector<DayActivity> days = {{0, 0, 0}, {100, 0, 1}, {50, 0, 1}, {1, 0, 1},
                                         {0, 0, 0}, {25, 0, 1},  {100, 0, 1}};
  const std::vector<std::string> letters = {"M", "T", "W", "T", "F", "S", "S"};
  EXPECT_EQ(tray_header::bars_line(days, letters), "M▁  T█  W▄  T▁  F▁  S▂  S█");
  const std::vector<DayActivity> quiet(7);
  EXPECT_EQ(tray_header::bars_line(quiet, letters), "M▁  T▁  W▁  T▁  F▁  S▁  S▁");
}

TEST(TrayHeader, WeekdayLettersEndToday) {
  std::tm noon{};
  noon.tm_year = 2025 - 1900;
  noon.tm_mon = 0;
  noon.tm_mday = 31;  // a Friday
  noon.tm_hour = 12;
  // A negative value leaves it to mktime to find out whether daylight saving applies. Noon is far
  // enough from midnight for the local day to be certain.
  noon.tm_isdst = -1;
  const auto now = std::chrono::system_clock::from_time_t(std::mktime(&noon));
  // The list runs from the oldest day to today, so a Friday comes last and the Saturday before it
  // first.
  const std::vector<std::string> expected = {"S", "S", "M", "T", "W", "T", "F"};
  EXPECT_EQ(tray_header::weekday_letters(7, now), expected);
}

TEST(TrayHeader, LinesWithoutActivity) {
  // The line with the bars is empty when there are no days at all. Seven days without words would
  // still draw seven low bars.
  const std::vector<std::string> expected = {"Today", "0 sec saved", "0 words · 0 dictations", ""};
  EXPECT_EQ(tray_header::lines({}, {}), expected);
}

// Builds a real state in a temporary folder and replaces what reaches outside it: the app is a
// fake that records its calls, and the seams note what they were asked to do. The start and stop
// seams don't change the phase, so a test sets it by hand.
class TrayState : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = AppState::create(Folders{dir.path() / "config", dir.path() / "data"}, {"A", "B"});
    ASSERT_TRUE(created);
    state = *created;
    seams.copy_to_clipboard = [this](std::string text) -> vocira_core::Status {
      // Noted before the refusal, so a copy that fails is still counted as an attempt.
      copied.push_back(text);
      if (refuse_copy) return vocira_core::Err("no clipboard");
      return {};
    };
    seams.start_dictation = [this](AppHandle&, const std::shared_ptr<AppState>&) { dictation.push_back("start"); };
    seams.stop_dictation = [this](AppHandle&, const std::shared_ptr<AppState>&) { dictation.push_back("stop"); };
    seams.explain_updates = [this] { dictation.push_back("updates"); };
  }
  void add_history(std::uint64_t id, std::string text) {
    vocira_core::history::HistoryItem entry;
    entry.id = id;
    entry.timestamp_ms = id;
    entry.text = std::move(text);
    // The guard needs a name: an unnamed one would release the lock before the push on the next
    // line.
    auto guard = state->history.lock.lock();
    state->history.value.push(std::move(entry));
  }

  TempDir dir;
  FakeApp app;
  std::shared_ptr<AppState> state;
  PickSeams seams;
  std::vector<std::string> copied;
  std::vector<std::string> dictation;
  bool refuse_copy = false;
};

TEST_F(TrayState, MenuReadsTheStateAndFingerprintFollowsIt) {
  for (std::uint64_t id = 1; id <= 5; ++id) add_history(id, "dictation " + std::to_string(id));
  const auto now = std::chrono::system_clock::now();
  const auto nowms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  {
    auto guard = state->activity.lock.lock();
    // The two word counts add up to 12,345, which the totals row below has to show with 2
    // dictations.
    state->activity.value.entries = {{nowms - 1000, 400, 60'000}, {nowms, 12345 - 400, 60'000}};
  }
  const auto inputs = read_inputs(*state, now);
  // Only the three newest of the five are offered, newest first.
  const std::vector<Recent> recent = {{5, "dictation 5"}, {4, "dictation 4"}, {3, "dictation 3"}};
  EXPECT_EQ(inputs.recent, recent);
  // Unlike rows, which leaves one header row, menu writes the header out as four labels: the
  // title, the time saved, the totals and the bars. The first separator is therefore row 4, and
  // the dictation row follows as row 5.
  const auto rows = menu(inputs);
  ASSERT_GE(rows.size(), 5u);
  EXPECT_EQ(describe(rows[0]), "label Today");
  EXPECT_EQ(describe(rows[2]), "label 12,345 words · 2 dictations");
  EXPECT_EQ(describe(rows[4]), "---");
  EXPECT_EQ(describe(rows[5]), "Start dictation");

  const auto before = fingerprint(*state, now);
  // Without a change the value must stay the same, or a menu that is rebuilt on a new fingerprint
  // would be rebuilt for nothing.
  EXPECT_EQ(fingerprint(*state, now), before);
  const std::vector<std::function<void()>> changes = {
      [&] { add_history(6, "new"); },
      [&] {
        auto guard = state->history.lock.lock();
        // Item 3 has already left the three newest, since 6 was added before. The fingerprint has
        // to change all the same, so it follows more of the history than the titles on show.
        state->history.value.remove(3);
      },
      [&] {
        auto guard = state->activity.lock.lock();
        state->activity.value.entries.push_back({nowms + 1, 1, 1});
      },
      [&] { state->set_phase(Phase::Listening); },
      [&] { state->set_devices({"A"}); },
      [&] {
        auto guard = state->settings_store.lock.lock();
        state->settings_store.value.language = "fr";
      },
  };
  // The changes build on each other, so each value is compared with the one just before it and not
  // with the first.
  auto last = before;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    changes[i]();
    const auto next = fingerprint(*state, now);
    EXPECT_NE(next, last) << "change " << i;
    last = next;
  }
  // Nothing in the state has changed here. A day later the same entries no longer belong to today,
  // so the time has to be part of the fingerprint.
  EXPECT_NE(fingerprint(*state, now + std::chrono::hours(24)), last);
}

// Either a dictation that is listening or a meeting that is being recorded is enough for the
// recording icon. The later stages of a meeting don't hide a dictation, as the last case shows,
// and don't count as recording by themselves.
TEST_F(TrayState, IconShowsWhetherTheMicrophoneRecords) {
  using records::MeetingStage;
  struct Case {
    Phase phase;
    std::optional<MeetingStage> meeting;
    std::string_view icon;
  };
  const Case cases[] = {
      {Phase::Idle, std::nullopt, kIdleIcon},
      {Phase::Listening, std::nullopt, kRecordingIcon},
      {Phase::Transcribing, std::nullopt, kIdleIcon},
      {Phase::Error, std::nullopt, kIdleIcon},
      {Phase::Idle, MeetingStage::Recording, kRecordingIcon},
      {Phase::Idle, MeetingStage::Transcribing, kIdleIcon},
      {Phase::Listening, MeetingStage::Summarizing, kRecordingIcon},
  };
  for (const auto& c : cases) {
    state->set_phase(c.phase);
    {
      auto guard = state->meeting.lock.lock();
      // Clears the meeting of the previous case, so that a case without one really has none.
      state->meeting.value.reset();
      if (c.meeting) {
        state->meeting.value.emplace();
        state->meeting.value->stage = *c.meeting;
      }
    }
    EXPECT_EQ(icon_name(*state), c.icon) << phase_name(c.phase);
  }
  // If both names were the same, every case above would pass without showing anything.
  EXPECT_NE(kIdleIcon, kRecordingIcon);
}

// The window is seven calendar days with today included. Six days ago is therefore the first day
// that counts, and the entry of seven days ago is left out. Each day gives its words, its audio
// length and its number of dictations.
TEST_F(TrayState, StatisticsCountTheLastSevenLocalDaysOnly) {
  std::tm noon{};
  noon.tm_year = 2025 - 1900;
  noon.tm_mon = 5;
  noon.tm_mday = 18;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  const auto now = std::chrono::system_clock::from_time_t(std::mktime(&noon));
  auto at_noon_days_ago = [&](int days) {
    std::tm day = noon;
    // For 30 days ago this goes below zero. mktime accepts that and moves the date into the month
    // before.
    day.tm_mday -= days;
    day.tm_isdst = -1;
    // mktime gives seconds, while the activity is kept in milliseconds.
    return static_cast<std::uint64_t>(std::mktime(&day)) * 1000;
  };
  {
    auto guard = state->activity.lock.lock();
    state->activity.value.entries = {{at_noon_days_ago(30), 1000, 0},
                                     {at_noon_days_ago(7), 100, 0},
                                     {at_noon_days_ago(6), 7, 0},
                                     {at_noon_days_ago(0), 3, 0}};
  }
  const auto inputs = read_inputs(*state, now);
  ASSERT_EQ(inputs.days.size(), 7u);
  EXPECT_EQ(inputs.days.front(), (DayActivity{7, 0, 1}));
  EXPECT_EQ(inputs.days.back(), (DayActivity{3, 0, 1}));
}

TEST_F(TrayState, PicksReachTheirTargets) {
  add_history(42, "copied text");
  // A pick comes in as an index into this list, so the order here decides what each number below
  // does.
  set_actions({action::Open{}, action::OpenSettings{}, action::Quit{}, action::CopyRecent{42}, action::CopyRecent{999},
               action::CheckUpdates{}});
  // The last index, 6, is one past the end of the list and must do nothing. The calls expected
  // below come from three picks: opening shows the window, the settings show it and then send the
  // page to go to, and quitting exits.
  for (std::size_t index = 0; index < 7; ++index) pick(app, state, index, seams);
  const std::vector<std::string> calls = {"show main", "show main", "event vocira://navigate", "exit"};
  EXPECT_EQ(app.recorded_calls(), calls);
  EXPECT_EQ(app.events.at(0).second, "\"settings\"");
  EXPECT_EQ(copied, std::vector<std::string>{"copied text"});  // a vanished item copies nothing
  EXPECT_EQ(dictation, std::vector<std::string>{"updates"});
  refuse_copy = true;
  pick(app, state, 3, seams);  // a failed copy is only logged
  EXPECT_EQ(copied.size(), 2u);
}

TEST_F(TrayState, QuitAsksFirstOnlyWhileAMeetingIsRecorded) {
  std::function<void()> asked;
  // The seam gets the rest of the quit as a function. Nothing may exit until that function is
  // called, so it is kept here and run later in place of the user's answer.
  seams.confirm_quit = [&](std::function<void()> quit) { asked = std::move(quit); };
  const std::pair<records::MeetingStage, bool> cases[] = {{records::MeetingStage::Recording, true},
                                                          {records::MeetingStage::Transcribing, false}};
  for (const auto& [stage, asks] : cases) {
    // Both are reset for each case, or a question or an exit from the case before would count
    // again.
    asked = nullptr;
    app.calls.clear();
    {
      auto guard = state->meeting.lock.lock();
      meeting::ActiveMeeting active;
      active.stage = stage;
      state->meeting.value = active;
    }
    perform(app, state, action::Quit{}, seams);
    EXPECT_EQ(static_cast<bool>(asked), asks);
    EXPECT_EQ(app.recorded_calls(), asks ? std::vector<std::string>{} : std::vector<std::string>{"exit"});
    if (asked) {
      asked();  // the user chose Quit
      EXPECT_EQ(app.recorded_calls(), std::vector<std::string>{"exit"});
    }
  }
}

// Done counts as idle: the next dictation may start while the last is shown.
TEST_F(TrayState, ToggleActsOnlyWhenIdleDoneOrListening) {
  const std::pair<Phase, std::vector<std::string>> cases[] = {{Phase::Idle, {"start"}},  {Phase::Listening, {"stop"}},
                                                              {Phase::Transcribing, {}}, {Phase::Pasting, {}},
                                                              {Phase::Done, {"start"}},  {Phase::Error, {}}};
  // An empty list means that neither seam was called. The phases in between and an error ignore
  // the toggle.
  for (const auto& [phase, expected] : cases) {
    dictation.clear();
    state->set_phase(phase);
    perform(app, state, action::ToggleDictation{}, seams);
    EXPECT_EQ(dictation, expected) << phase_name(phase);
  }
}

// Each pick changes one setting, saves the file and sends one settings event, which makes three in
// all. A microphone pick without a name clears the chosen device. The language is read back from
// the file after that last save, so a later pick mustn't undo an earlier one.
TEST_F(TrayState, MicrophoneAndLanguagePicksApplySettings) {
  perform(app, state, action::Microphone{"B"}, seams);
  perform(app, state, action::Language{"de"}, seams);
  EXPECT_EQ(state->settings().input_device, std::optional<std::string>("B"));
  EXPECT_EQ(state->settings().language, "de");
  perform(app, state, action::Microphone{}, seams);
  EXPECT_EQ(state->settings().input_device, std::nullopt);
  const auto saved = Settings::load(state->settings_path).value;
  EXPECT_EQ(saved.language, "de");
  std::size_t settings_events = 0;
  // The comparison adds 1 for a matching name and 0 for another.
  for (const auto& [name, payload] : app.events) settings_events += name == "vocira://settings";
  EXPECT_EQ(settings_events, 3u);
}

TEST_F(TrayState, FailedSavesLeaveTheSettings) {
  // Whatever is at the path has to go first, as a folder can't be made where a file stands. With a
  // folder there, the save fails. The old language must then stay in effect, and no event may
  // announce a change that wasn't kept.
  std::filesystem::remove_all(state->settings_path);
  std::filesystem::create_directories(state->settings_path);  // a folder where the file goes
  perform(app, state, action::Language{"de"}, seams);
  EXPECT_EQ(state->settings().language, "auto");
  EXPECT_TRUE(app.events.empty());
}

}  // namespace
}  // namespace vocira_desktop_lib::tray
