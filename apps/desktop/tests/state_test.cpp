/*
 * Checks how the application state is built from its folders and how its shared parts behave
 * afterwards. Most tests go through make_state, which runs AppState::create on two folders inside
 * a temporary one. The files are read during that call, so a test that needs settings, history or
 * activity on disk writes them first. The later tests cover the phase, the slots that hand over
 * ownership, dropping the session and the engine, and the choice of folders from environment
 * variables.
 */
#include "vocira/desktop/state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "fake_engine.hpp"
#include "temp_dir.hpp"
#include "vocira/core/atomic_file.hpp"

namespace vocira_desktop_lib {
namespace {

using vocira_core::history::HistoryItem;
using vocira_test::TempDir;

// Both folders lie two levels down, so in a fresh temporary folder create has to make the parents
// too.
Folders folders_in(const TempDir& dir) { return Folders{dir.path() / "config" / "app", dir.path() / "data" / "app"}; }

// An ASSERT can't be used in a function that returns a value, so a failure is noted here and gives
// a null pointer. Each caller has to check the pointer before using it.
std::shared_ptr<AppState> make_state(const TempDir& dir) {
  auto state = AppState::create(folders_in(dir), {"VirtualMic"});
  EXPECT_TRUE(state) << (state ? "" : state.error());
  return state ? *state : nullptr;
}

std::string read(const std::filesystem::path& path) { return *vocira_core::read_file(path); }

// The id doubles as the timestamp, so one number is enough to check both which item it is and
// where it stands in time.
HistoryItem item(std::uint64_t id, std::string text, std::uint64_t audio_ms) {
  return HistoryItem{id, id, std::move(text), "raw", std::nullopt, "local:small", audio_ms, 1};
}

TEST(DesktopAppStateCreate, MakesPrivateFoldersAndPathsInsideThem) {
  TempDir dir;
  auto state = make_state(dir);
  ASSERT_TRUE(state);
  const auto folders = folders_in(dir);
  for (const auto& folder : {folders.config_dir, folders.data_dir}) {
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
    // The mask drops the file type bits that st_mode also holds. What is left must be 0700: full
    // access for the owner and none for the group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_EQ(state->settings_path, folders.config_dir / "settings.json");
  EXPECT_EQ(state->history_path, folders.data_dir / "history.json");
  EXPECT_EQ(state->models_dir, folders.data_dir / "models");
  EXPECT_EQ(state->meetings_dir, folders.data_dir / "meetings");
  EXPECT_FALSE(std::filesystem::exists(state->models_dir)) << "made by its writers, not here";
  EXPECT_EQ(state->phase(), Phase::Idle);
  EXPECT_EQ(state->devices(), std::vector<std::string>{"VirtualMic"});
  EXPECT_FALSE(state->token());
}

TEST(DesktopAppStateCreate, LoadsTheSettingsFileFromTheConfigurationFolder) {
  TempDir dir;
  auto settings = vocira_core::Settings::defaults();
  settings.onboarded = true;
  settings.language = "nl";
  // The configuration folder doesn't exist yet at this point, so save has to make it. The file
  // must be there before create runs.
  ASSERT_TRUE(settings.save(folders_in(dir).config_dir / "settings.json"));
  auto state = make_state(dir);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->settings().onboarded);
  EXPECT_EQ(state->settings().language, "nl");
}

TEST(DesktopAppStateCreate, FailsWhenTheDataFolderCannotBeMade) {
  TempDir dir;
  // A path can't continue below a plain file, so making data/app fails whatever rights the user
  // running the test has.
  std::ofstream(dir.path() / "data") << "a file where a folder should be";
  EXPECT_FALSE(AppState::create(folders_in(dir), {}));
}

// Activity entries are a timestamp, a word count and the audio length. Words are runs between
// white space: the double space in the first text doesn't add a word, which gives 3. An empty text
// counts 0 words but still gets its entry. History keeps the newest item first, so the order is
// turned round on the way.
TEST(DesktopAppStateCreate, SeedsAMissingActivityFromTheHistoryOldestFirst) {
  TempDir dir;
  const auto data = folders_in(dir).data_dir;
  vocira_core::history::History history;
  history.push(item(100, "one two  three", 1000));
  history.push(item(200, "", 500));
  history.push(item(300, "\u00a0single\u2003", 250));  // Unicode white space around a word
  ASSERT_TRUE(history.save(data / "history.json"));

  auto state = make_state(dir);
  ASSERT_TRUE(state);
  const auto& entries = state->activity.value.entries;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (vocira_core::history::ActivityEntry{100, 3, 1000}));
  EXPECT_EQ(entries[1], (vocira_core::history::ActivityEntry{200, 0, 500}));
  EXPECT_EQ(entries[2], (vocira_core::history::ActivityEntry{300, 1, 250}));
  EXPECT_EQ(vocira_core::history::Activity::load(data / "activity.json").value.entries, entries) << "saved as well";
}

// Each damaged file is kept aside before anything could save over it, what
// can be read is used, and the user is told once, naming the kept file.
TEST(DesktopAppStateCreate, DamagedFilesAreKeptAsideAndTheUserIsToldOnce) {
  TempDir dir;
  const auto folders = folders_in(dir);
  vocira_core::history::History history;
  history.push(item(100, "words here", 1000));
  history.push(item(200, "more words", 500));
  std::string damaged_history = history.to_json();
  // Replaces the 13 characters of the second item's length with a negative number. The text is
  // still valid JSON, but a length can't be negative, so only that item is unreadable. The first
  // item's 1000 doesn't match the search.
  damaged_history.replace(damaged_history.find("\"audioMs\":500"), 13, "\"audioMs\":-5");
  const std::string damaged_settings = "{\"onboarded\": true, \"sounds\": \"yes\"}";
  // Writing through a file stream doesn't create folders, so both must exist before the damaged
  // files can be placed.
  ASSERT_TRUE(vocira_core::create_private_dir(folders.config_dir));
  ASSERT_TRUE(vocira_core::create_private_dir(folders.data_dir));
  std::ofstream(folders.config_dir / "settings.json") << damaged_settings;
  std::ofstream(folders.data_dir / "history.json") << damaged_history;
  std::ofstream(folders.data_dir / "activity.json") << "{not json";

  auto state = make_state(dir);
  ASSERT_TRUE(state);
  // One value of the wrong type makes the settings file count as missing: the result equals what
  // loading a file that doesn't exist gives.
  EXPECT_EQ(state->settings(), vocira_core::Settings::load(dir.path() / "none.json").value);
  ASSERT_EQ(state->history.value.items.size(), 1u);  // the readable item stays
  EXPECT_EQ(state->history.value.items[0].id, 100u);
  // The activity is rebuilt from the history and saved over nothing of the user's.
  EXPECT_EQ(state->activity.value.entries, activity_from_history(state->history.value).entries);
  EXPECT_EQ(read(folders.data_dir / "activity.json"), state->activity.value.to_json());

  // Taking the messages also empties the list, which the second take below relies on. They come in
  // the order settings, history, activity, and the array below has to follow it because both are
  // read with the same index.
  const auto told = state->user_errors.take();
  ASSERT_EQ(told.size(), 3u);
  const std::pair<std::filesystem::path, std::string> kept[] = {
      {folders.config_dir / "settings.json", damaged_settings},
      {folders.data_dir / "history.json", damaged_history},
      {folders.data_dir / "activity.json", "{not json"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [original, content] = kept[i];
    SCOPED_TRACE(original.filename().string());
    std::optional<std::filesystem::path> copy;
    for (const auto& entry : std::filesystem::directory_iterator(original.parent_path())) {
      // The end of the kept file's name isn't fixed, so the copy is found by the part that is. Its
      // full path must then appear in the message.
      if (entry.path().filename().string().starts_with(original.filename().string() + ".damaged-")) copy = entry.path();
    }
    ASSERT_TRUE(copy);
    EXPECT_EQ(read(*copy), content);
    EXPECT_NE(told[i].find(copy->string()), std::string::npos) << told[i];
  }
  EXPECT_TRUE(state->user_errors.take().empty()) << "told once";
  EXPECT_FALSE(std::filesystem::exists(folders.config_dir / "settings.json")) << "nothing saved until a change";
}

// With three items over the limit, the three oldest, timestamps 1 to 3, are dropped. The result
// therefore starts at 4 and ends at count, oldest first.
TEST(DesktopActivityFromHistory, KeepsOnlyTheNewestEntries) {
  vocira_core::history::History history;
  const std::size_t count = vocira_core::history::Activity::kMaxEntries + 3;
  history.items.reserve(count);
  for (std::size_t i = count; i > 0; --i) history.items.push_back(item(i, "w", 1));  // newest first
  auto activity = activity_from_history(history);
  ASSERT_EQ(activity.entries.size(), vocira_core::history::Activity::kMaxEntries);
  EXPECT_EQ(activity.entries.front().timestamp_ms, 4u);
  EXPECT_EQ(activity.entries.back().timestamp_ms, count);
}

TEST(DesktopAppStatePhase, TransitionIsCompareAndSet) {
  TempDir dir;
  auto state = make_state(dir);
  ASSERT_TRUE(state);
  // Moving to the phase that is already set counts as a success, as the expected phase matches.
  EXPECT_TRUE(state->transition(Phase::Idle, Phase::Idle));
  EXPECT_EQ(state->phase(), Phase::Idle);
  state->set_phase(Phase::Transcribing);
  EXPECT_FALSE(state->transition(Phase::Idle, Phase::Listening));
  EXPECT_EQ(state->phase(), Phase::Transcribing);

  // Of many racing starts exactly one wins.
  state->set_phase(Phase::Idle);
  // The threads add to it at the same time, so it has to be atomic. The first transition to run
  // finds Idle and sets Listening; the other seven then find Listening and fail. All are joined
  // before the total is read.
  std::atomic<int> wins{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < 8; ++i) {
    racers.emplace_back([&] {
      if (state->transition(Phase::Idle, Phase::Listening)) ++wins;
    });
  }
  for (auto& racer : racers) racer.join();
  EXPECT_EQ(wins.load(), 1);
}

// Only the ownership of the handle matters to these tests. Finishing it would end the process, so
// a slot that finished a stream by itself couldn't go unnoticed.
class FakeStream : public vocira_core::stream::StreamHandle {
 public:
  void push(std::span<const float>) override {}
  vocira_core::stream::FinishOperation finish() && override { std::abort(); }
  void abort() && override {}
};

TEST(DesktopAppStateSlots, TakingMovesOwnershipOut) {
  TempDir dir;
  auto state = make_state(dir);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->take_stream(), nullptr);
  state->put_stream(std::make_unique<FakeStream>());
  // The handle taken here is destroyed at the end of the statement. The slot must be empty
  // afterwards, or a stream could be handed out twice.
  EXPECT_NE(state->take_stream(), nullptr);
  EXPECT_EQ(state->take_stream(), nullptr);

  EXPECT_FALSE(state->take_stream_pump());
  state->put_stream_pump(std::thread([] {}));
  auto pump = state->take_stream_pump();
  ASSERT_TRUE(pump);
  // A thread has to be joined before its object is destroyed, otherwise the program is terminated.
  // Whoever takes the pump out takes over that duty.
  pump->join();
  EXPECT_FALSE(state->take_stream_pump());
}

TEST(DesktopAppStateSlots, ClearSessionAndInvalidateEngine) {
  TempDir dir;
  auto state = make_state(dir);
  ASSERT_TRUE(state);
  state->set_token("secret");
  state->set_account(records::Account{"me@x.example"});
  state->clear_session();
  EXPECT_FALSE(state->token());
  EXPECT_FALSE(state->account());

  auto engine = testing::silent_engine();
  state->engine.put("local:small", engine);
  // The weak pointer watches the engine without keeping it alive, while the local shared pointer
  // plays the running job. Once invalidate_engine has emptied the slot, that pointer is the last
  // owner. If the slot had secretly kept a reference, the engine would survive the reset below.
  std::weak_ptr<vocira_core::engine::Transcriber> held_by_job = engine;
  EXPECT_EQ(state->engine.key(), "local:small");
  state->invalidate_engine();
  EXPECT_EQ(state->engine.key(), "");
  EXPECT_FALSE(held_by_job.expired()) << "a running job keeps its engine";
  engine.reset();
  EXPECT_TRUE(held_by_job.expired());
}

// The lookup is passed in, so the real environment is neither read nor changed. HOME is needed
// only where an absolute XDG path is missing: the last case gives both and works without it, while
// no variables at all is an error.
TEST(DesktopFolders, FollowXdgRulesAndNeedAHome) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    const char* config;
    const char* data;
  };
  const Case cases[] = {
      {{{"HOME", "/home/u"}}, "/home/u/.config/app.vocira.Vocira", "/home/u/.local/share/app.vocira.Vocira"},
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}}, "/c/app.vocira.Vocira",
       "/d/app.vocira.Vocira"},
      // Relative and empty values are ignored.
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_DATA_HOME", ""}}, "/home/u/.config/app.vocira.Vocira",
       "/home/u/.local/share/app.vocira.Vocira"},
      {{{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}}, "/c/app.vocira.Vocira", "/d/app.vocira.Vocira"},
  };
  for (const auto& c : cases) {
    // A variable that isn't set gives no value, while one set to nothing gives an empty string.
    // The cases need both, and both lead to the HOME default.
    auto folders = resolve_folders([&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    ASSERT_TRUE(folders) << c.config;
    EXPECT_EQ(folders->config_dir, c.config);
    EXPECT_EQ(folders->data_dir, c.data);
  }
  EXPECT_FALSE(resolve_folders([](const char*) { return std::optional<std::string>(); }));
}

}  // namespace
}  // namespace vocira_desktop_lib
