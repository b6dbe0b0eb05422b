// Settings taking effect: what is registered, switched, saved, replaced,
// reloaded and announced, and what is put back when a step fails.
#include <gtest/gtest.h>

#include "cloud_test_support.hpp"
#include "fake_app.hpp"
#include "fake_engine.hpp"
#include "temp_dir.hpp"
#include "vocira/core/json.hpp"
#include "vocira/desktop/account_session.hpp"
#include "vocira/desktop/settings_commands.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::commands {
namespace {

using testing::FakeApp;
using vocira_core::Err;
using vocira_core::Settings;
using vocira_test::TempDir;

// Runs apply_settings against a real AppState in a temporary folder, with the system-facing
// effects replaced by recorders. Tests compare the effects list for what was started and in which
// order, and app.events for what was announced.
class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = AppState::create(Folders{dir.path() / "config", dir.path() / "data"}, {});
    ASSERT_TRUE(created);
    state = *created;
    services = Services{&app, state, nullptr};
    // A loaded engine and a token are present from the start, so a test can tell whether applying
    // settings dropped either of them.
    state->engine.put("local:small", testing::silent_engine());
    state->set_token("token");
    // Each recorder logs before it returns, so a refused registration still shows up in effects.
    // Only taken_shortcut is refused. The callbacks capture this, so they must not run once the
    // fixture is gone.
    SettingsEffects recorded;
    recorded.register_shortcut = [this](const std::string& shortcut) -> vocira_core::Status {
      effects.push_back("register " + shortcut);
      if (shortcut == taken_shortcut) return Err("“" + shortcut + "” is already used by another app.");
      return {};
    };
    recorded.set_launch_at_login = [this](bool enabled) -> vocira_core::Status {
      effects.push_back(enabled ? "login on" : "login off");
      return {};
    };
    recorded.warm_up = [this](AppHandle&, const std::shared_ptr<AppState>&) { effects.push_back("warm up"); };
    state->seams.settings_effects = std::make_shared<SettingsEffects>(std::move(recorded));
  }

  // Keeps the order of the events and leaves out their payloads.
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& [name, payload] : app.events) names.push_back(name);
    return names;
  }
  std::string engine_key() { return state->engine.key(); }

  TempDir dir;
  FakeApp app;
  std::shared_ptr<AppState> state;
  Services services;
  std::vector<std::string> effects;
  std::string taken_shortcut = "Ctrl+Shift+T";
};

// Saving and announcing do not depend on a difference, but registering, warming up and signing out
// do. The settings file does not exist before this call, so its presence proves the save.
TEST_F(SettingsCommands, AnEqualRecordIsStillSavedAndAnnouncedButRestartsNothing) {
  auto applied = apply_settings(app, state, state->settings());
  ASSERT_TRUE(applied);
  EXPECT_TRUE(effects.empty());
  EXPECT_TRUE(std::filesystem::exists(state->settings_path));
  EXPECT_EQ(event_names(), std::vector<std::string>{"vocira://settings"});
  EXPECT_EQ(engine_key(), "local:small");
  EXPECT_EQ(state->token(), "token");
}

// Each row changes one field of the default settings and lists the complete effects and events, so
// an extra effect fails as surely as a missing one.
TEST_F(SettingsCommands, EachChangedFieldStartsOnlyItsOwnEffects) {
  struct Case {
    const char* what;
    void (*change)(Settings&);
    std::vector<std::string> effects;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"activation only", [](Settings& s) { s.activation = vocira_core::settings::Activation::Toggle; }, {},
       {"vocira://settings"}},
      {"shortcut", [](Settings& s) { s.shortcut = "Alt+Space"; }, {"register Alt+Space"}, {"vocira://settings"}},
      {"launch at login", [](Settings& s) { s.launch_at_login = true; }, {"login on"}, {"vocira://settings"}},
      {"model", [](Settings& s) { s.local_model = "base"; }, {"warm up"}, {"vocira://settings"}},
      // The stored value moved but the address in use did not: reload, keep the sign-in.
      {"default address stored",
       [](Settings& s) { s.cloud_api_base = std::string(vocira_core::settings::default_cloud_api_base()); },
       {"warm up"},
       {"vocira://settings"}},
      {"other address", [](Settings& s) { s.cloud_api_base = "https://api.example.test"; }, {"warm up"},
       {"vocira://account", "vocira://settings"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows share one fixture, and an earlier row may have dropped the engine or the token. Both
    // are put back after returning to default settings, and the logs are cleared last because that
    // return can itself record effects and events.
    ASSERT_TRUE(apply_settings(app, state, Settings{}));
    state->set_token("token");
    state->engine.put("local:small", testing::silent_engine());
    effects.clear();
    app.events.clear();

    Settings next = state->settings();
    c.change(next);
    auto applied = apply_settings(app, state, next);
    ASSERT_TRUE(applied);
    // The same record must be found in three places: the reply, the state in memory and the file
    // on disk.
    EXPECT_EQ(*applied, next);
    EXPECT_EQ(state->settings(), next);
    EXPECT_EQ(Settings::load(state->settings_path).value, next);
    EXPECT_EQ(effects, c.effects);
    EXPECT_EQ(event_names(), c.events);
    // The recorded warm-up only logs and loads nothing, so after a reload the engine key stays
    // empty. The model row therefore expects an empty key, while the shortcut row still expects
    // local:small.
    const bool reloaded = !c.effects.empty() && c.effects.back() == "warm up";
    EXPECT_EQ(engine_key(), reloaded ? "" : "local:small");
    // Relies on the account event coming before the settings event, as in the row with another
    // address.
    const bool signed_out = c.events.front() == "vocira://account";
    EXPECT_EQ(state->token().has_value(), !signed_out);
  }
}

// A new service address signs out on this computer: the stored token of
// the old service is removed, not only the one in memory.
TEST_F(SettingsCommands, ANewServiceAddressRemovesTheStoredToken) {
  // The store is shared with the seams, so the test can look into it after the change. Checking
  // only state->token() would miss a stored token that survived.
  auto store = std::make_shared<testing::MemoryTokenStore>();
  store->token = "token";
  state->seams.account = std::make_shared<account::Seams>(
      testing::memory_account_seams(store, std::make_shared<std::vector<std::string>>()));
  Settings next = state->settings();
  next.cloud_api_base = "https://api.example.test";
  ASSERT_TRUE(apply_settings(app, state, next));
  EXPECT_FALSE(store->token);
  EXPECT_FALSE(state->token());
}

TEST_F(SettingsCommands, VocabularyIsTrimmedAndEmptyEntriesDropped) {
  Settings next = state->settings();
  // Trimming must cover the no-break space as well as ASCII blanks. The entry of spaces and a tab
  // becomes empty and is dropped like the one that was empty already, and the remaining entries
  // keep their order.
  next.vocabulary = {"  Kubernetes\u00a0", "", " \t ", "Zed"};
  auto applied = apply_settings(app, state, next);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->vocabulary, (std::vector<std::string>{"Kubernetes", "Zed"}));
  EXPECT_EQ(state->settings().vocabulary, applied->vocabulary);
}

// Registration comes first, so its failure stops everything after it: launch at login is never
// touched, nothing is saved and no event goes out.
TEST_F(SettingsCommands, ATakenShortcutKeepsTheOldOneAndChangesNothing) {
  const Settings before = state->settings();
  Settings next = before;
  next.shortcut = taken_shortcut;
  next.launch_at_login = true;
  auto applied = apply_settings(app, state, next);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "“Ctrl+Shift+T” is already used by another app.");
  // The second registration brings back the old shortcut after the new one was refused.
  EXPECT_EQ(effects, (std::vector<std::string>{"register Ctrl+Shift+T", "register " + before.shortcut}));
  EXPECT_EQ(state->settings(), before);
  EXPECT_FALSE(std::filesystem::exists(state->settings_path));
  EXPECT_TRUE(app.events.empty());
}

// Covers a failure later than the shortcut's: by the time the save fails, the shortcut and the
// login setting have already been switched and must both be undone.
TEST_F(SettingsCommands, AFailedSavePutsBackWhatAlreadyTookEffect) {
  // A folder where the file should be: the atomic rename fails.
  std::filesystem::create_directories(state->settings_path / "blocker");
  const Settings before = state->settings();
  Settings next = before;
  next.shortcut = "Alt+Space";
  next.launch_at_login = true;
  next.local_model = "base";
  auto applied = apply_settings(app, state, next);
  ASSERT_FALSE(applied);
  EXPECT_FALSE(applied.error().empty());
  // The undo registers the old shortcut and then turns launch at login off again. No warm-up
  // appears although the model changed, because the engine is replaced only after a successful
  // save; it is still local:small below.
  EXPECT_EQ(effects, (std::vector<std::string>{"register Alt+Space", "login on", "register " + before.shortcut,
                                               "login off"}));
  EXPECT_EQ(state->settings(), before);
  EXPECT_EQ(engine_key(), "local:small");
  EXPECT_TRUE(app.events.empty());
}

TEST_F(SettingsCommands, CommandsReadWholeRecordsAndReplyWhatWasApplied) {
  // Sends a command through the real table and returns its answer. The answer is read as soon as
  // dispatch returns, so this works only for commands that respond before then; otherwise the
  // placeholder text comes back. The arguments must be valid JSON, since the parse result is
  // dereferenced unchecked.
  auto reply = [&](const char* name, const char* args) {
    std::pair<bool, std::string> answer{false, "<no answer>"};
    CommandCall command{name, *vocira_core::json::parse_strict(args),
                        Responder([&](bool ok, std::string json) { answer = {ok, std::move(json)}; })};
    EXPECT_TRUE(dispatch_command(command_table(), services, command));
    return answer;
  };
  {
    // Starts from values unlike the defaults, so that an empty record which merely kept the
    // current values would be noticed.
    Settings customised;
    customised.shortcut = "Alt+K";
    customised.language = "de";
    ASSERT_TRUE(apply_settings(app, state, customised));
  }
  // Missing keys take their defaults, not the current values.
  auto [ok, json] = reply("set_settings", R"({"settings":{}})");
  ASSERT_TRUE(ok) << json;
  EXPECT_EQ(state->settings(), Settings{});
  EXPECT_EQ(json, vocira_core::json::dump_compact(Settings{}.to_json_value()));

  const Settings before = state->settings();
  // An invalid value rejects the whole record. The placeholder comparison shows that an error was
  // really sent, since false alone is also the initial value.
  auto [bad_ok, bad] = reply("set_settings", R"({"settings":{"activation":"hold"}})");
  EXPECT_FALSE(bad_ok);
  EXPECT_NE(bad, "<no answer>");
  EXPECT_EQ(state->settings(), before);

  // Earlier calls in this test registered shortcuts, and those entries would hide whether
  // onboarding starts any effect.
  effects.clear();
  auto [done_ok, done] = reply("complete_onboarding", "{}");
  ASSERT_TRUE(done_ok) << done;
  EXPECT_TRUE(state->settings().onboarded);
  EXPECT_TRUE(effects.empty());

  EXPECT_EQ(reply("get_activity", "{}"), std::make_pair(true, std::string("[]")));
  {
    // The inner braces release the lock before the command that reads this log is dispatched.
    auto guard = state->activity.lock.lock();
    state->activity.value.entries = {{1000, 3, 500}, {2000, 1, 90}};
  }
  EXPECT_EQ(reply("get_activity", "{}"),
            std::make_pair(true, std::string(R"([{"timestampMs":1000,"words":3,"audioMs":500},)"
                                              R"({"timestampMs":2000,"words":1,"audioMs":90}])")));
}

}  // namespace
}  // namespace vocira_desktop_lib::commands
