// The shell's own command bodies, through the program's command table.
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "temp_dir.hpp"
#include "vocira/core/atomic_file.hpp"
#include "vocira/core/json.hpp"
#include "vocira/desktop/commands.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::commands {
namespace {

using testing::FakeApp;
using vocira_core::history::HistoryItem;
using vocira_test::TempDir;

// Each test gets a new fixture, so history, settings and recorded events start fresh. Commands run
// against `state` directly, and tests set up or inspect the same object between calls.
class DesktopCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = AppState::create(Folders{dir.path() / "config", dir.path() / "data"}, {});
    ASSERT_TRUE(created);
    state = *created;
    services = Services{&app, state, nullptr};
  }

  // Calls a command through the table; returns {ok, answer JSON}.
  std::pair<bool, std::string> call(const std::string& name, std::string_view args = "{}") {
    // Starts as a failure, so a command that never answers cannot pass for a success. The
    // responder writes to this local by reference, so the command has to answer before
    // dispatch_command returns.
    std::pair<bool, std::string> answer{false, "<no answer>"};
    CommandCall command{name, *vocira_core::json::parse_strict(args),
                        Responder([&](bool ok, std::string json) { answer = {ok, std::move(json)}; })};
    // True is expected even when the command answers with an error, as for a malformed id; whether
    // the command succeeded is told by the first half of `answer`.
    EXPECT_TRUE(dispatch_command(command_table(), services, command)) << name;
    return answer;
  }

  // Sets the list in memory and writes it out, so both start equal. A failed assertion here leaves
  // only this helper, and the calling test goes on.
  void keep_history(std::vector<HistoryItem> items) {
    state->history.value.items = std::move(items);
    ASSERT_TRUE(state->history.value.save(state->history_path));
  }

  // Members are destroyed in reverse order: `services`, which was given the address of `app`, goes
  // first, and the folder holding the state's files goes last.
  TempDir dir;
  FakeApp app;
  std::shared_ptr<AppState> state;
  Services services;
};

// The id doubles as the timestamp, so item(2) is newer than item(1).
HistoryItem item(std::uint64_t id) { return HistoryItem{id, id, "Text.", "text", "Editor", "local:small", 10, 2}; }

TEST_F(DesktopCommands, HistoryIsRepliedNewestFirst) {
  EXPECT_EQ(call("get_history"), std::make_pair(true, std::string("[]")));
  // The list already holds the newest item first, so the reply has to keep the stored order;
  // reversing it would put id 1 in front.
  keep_history({item(2), item(1)});
  auto [ok, json] = call("get_history");
  EXPECT_TRUE(ok);
  EXPECT_EQ(json,
            R"([{"id":2,"timestampMs":2,"text":"Text.","rawText":"text","appName":"Editor","engine":"local:small","audioMs":10,"processingMs":2},)"
            R"({"id":1,"timestampMs":1,"text":"Text.","rawText":"text","appName":"Editor","engine":"local:small","audioMs":10,"processingMs":2}])");
}

TEST_F(DesktopCommands, DeletingAndClearingSaveThenTellThePages) {
  struct Case {
    const char* command;
    const char* args;
    std::vector<std::uint64_t> left;
  };
  const Case cases[] = {
      {"delete_history_item", R"({"id":2})", {3, 1}},
      {"delete_history_item", R"({"id":99})", {3, 2, 1}},  // unknown id: still saved and announced
      {"clear_history", "{}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + c.args);
    keep_history({item(3), item(2), item(1)});
    // Removes the file keep_history just wrote, so a file found after the call must come from the
    // command itself, even for id 99, which changes nothing.
    std::filesystem::remove(state->history_path);
    // The cases share one `app`; without this the second case would also see the first one's
    // event.
    app.events.clear();
    EXPECT_EQ(call(c.command, c.args), std::make_pair(true, std::string("null")));
    std::vector<std::uint64_t> saved;
    for (const auto& kept : vocira_core::history::History::load(state->history_path).value.items) saved.push_back(kept.id);
    EXPECT_EQ(saved, c.left);
    // After clear_history an empty list is expected, which alone would not show that an empty
    // history was really written.
    ASSERT_TRUE(std::filesystem::exists(state->history_path));
    EXPECT_EQ(app.events, (std::vector<std::pair<std::string, std::string>>{{"vocira://history", "null"}}));
  }
}

// The command removes the item, saves, then announces. A failed save ends it before the event, and
// the removal is not rolled back.
TEST_F(DesktopCommands, AFailedHistorySaveIsTheAnswerAndNothingIsAnnounced) {
  keep_history({item(2), item(1)});
  // A folder where the staging file must go makes the save fail.
  std::filesystem::create_directory(vocira_core::staging_path(state->history_path));
  auto [ok, json] = call("delete_history_item", R"({"id":2})");
  EXPECT_FALSE(ok);
  EXPECT_NE(json.find("os error"), std::string::npos) << json;
  EXPECT_TRUE(app.events.empty());
  ASSERT_EQ(state->history.value.items.size(), 1u) << "the item stays removed in memory";
}

TEST_F(DesktopCommands, MalformedIdLeavesTheHistoryAlone) {
  keep_history({item(1)});
  // A string, a fraction and a missing id get the same error, and the id is checked before the
  // history is touched.
  for (const char* args : {R"({"id":"1"})", R"({"id":1.5})", "{}"}) {
    auto [ok, json] = call("delete_history_item", args);
    EXPECT_FALSE(ok) << args;
    EXPECT_NE(json.find("invalid args `id` for command `delete_history_item`"), std::string::npos) << json;
  }
  EXPECT_EQ(state->history.value.items.size(), 1u);
  EXPECT_TRUE(app.events.empty());
}

TEST_F(DesktopCommands, CancelFlagsOnlyTheNamedDownload) {
  auto small = std::make_shared<std::atomic<bool>>(false);
  auto speakers = std::make_shared<std::atomic<bool>>(false);
  // The test keeps its own pointer to each flag, so it can read what the command sets through the
  // table.
  state->downloads.value = {{"small", {small, nullptr, {}}}, {"speakers", {speakers, nullptr, {}}}};
  // No download is named "best", yet the answer is the same null as for a real cancel, and neither
  // flag changes.
  EXPECT_EQ(call("cancel_model_download", R"({"id":"best"})"), std::make_pair(true, std::string("null")));
  EXPECT_FALSE(small->load());
  EXPECT_FALSE(speakers->load());
  EXPECT_EQ(call("cancel_model_download", R"({"id":"speakers"})"), std::make_pair(true, std::string("null")));
  EXPECT_FALSE(small->load());
  EXPECT_TRUE(speakers->load());
}

TEST_F(DesktopCommands, SettingsAreTheCompactRecordInEffect) {
  auto [ok, json] = call("get_settings");
  EXPECT_TRUE(ok);
  // The defaults, written out, in the order the interface reads them.
  EXPECT_EQ(json,
            R"({"onboarded":false,"shortcut":"Ctrl+Alt+Space","activation":"push-to-talk","language":"auto",)"
            R"("engine":"local","localModel":"small","cloudApiBase":null,"polish":false,"removeFillers":true,)"
            R"("vocabulary":[],"pasteTrailingSpace":true,"sounds":true,"launchAtLogin":false,"inputDevice":null,)"
            R"("analyticsEnabled":true,"wisprImportDismissed":false,"keepMeetingAudio":false,)"
            R"("meetingSummaries":false})");
  // Changed in memory without a save, so the next answer shows that the command reads the live
  // settings and not the file.
  state->settings_store.value.vocabulary = {"Vocira", "Kubernetes"};
  state->settings_store.value.input_device = "VirtualMic";
  json = call("get_settings").second;
  EXPECT_NE(json.find(R"("vocabulary":["Vocira","Kubernetes"])"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("inputDevice":"VirtualMic")"), std::string::npos) << json;
}

TEST_F(DesktopCommands, PhaseIsItsName) {
  state->set_phase(Phase::Pasting);
  EXPECT_EQ(call("get_phase"), std::make_pair(true, std::string(R"("pasting")")));
}

TEST_F(DesktopCommands, MainWindowCommands) {
  EXPECT_EQ(call("open_main_window", R"({"section":"settings"})").second, "null");
  EXPECT_EQ(call("open_main_window", R"({"section":null})").second, "null");
  EXPECT_EQ(call("open_main_window").second, "null");
  EXPECT_EQ(call("hide_main_window", R"({"section":"ignored"})").second, "null");
  // Events are recorded among the window calls, which shows the order: the window is shown before
  // it is told to navigate. A null or absent section only shows it, so three opens and one hide
  // make five entries.
  EXPECT_EQ(app.recorded_calls(), (std::vector<std::string>{"show main", "event vocira://navigate", "show main",
                                                            "show main", "hide main"}));
  EXPECT_EQ(app.events, (std::vector<std::pair<std::string, std::string>>{{"vocira://navigate", R"("settings")"}}));
  EXPECT_FALSE(call("open_main_window", R"({"section":3})").first);
}

}  // namespace
}  // namespace vocira_desktop_lib::commands
