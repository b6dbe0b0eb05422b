// Application information, the absent updater, pick lists, folder sizes and
// the autostart entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <boost/asio/io_context.hpp>

#include "fake_app.hpp"
#include "temp_dir.hpp"
#include "vocira/audio/devices.hpp"
#include "vocira/core/json.hpp"
#include "vocira/desktop/autostart.hpp"
#include "vocira/desktop/info_commands.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::commands {
namespace {

using testing::FakeApp;
using vocira_test::TempDir;

// Runs commands against a fresh AppState in a temporary folder, on the test's own thread. The
// member order matters: services points at app and runtime, so it is declared last and destroyed
// first, and dir outlives them all.
class InfoCommands : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so the tests can use
  // services.state unchecked.
  void SetUp() override {
    auto created = AppState::create(Folders{dir.path() / "config", dir.path() / "data"}, {});
    ASSERT_TRUE(created);
    services = Services{&app, *created, &runtime};
  }
  // Returns whether the command succeeded, with its JSON reply. The answer starts as a failure
  // reading "<no answer>", so a command that never responds cannot pass for a success. The
  // responder writes to this local by reference, which is why the runtime is run before returning.
  // args must be valid JSON, since the parse result is used directly.
  std::pair<bool, Json> call(const std::string& name, std::string_view args = "{}") {
    std::pair<bool, Json> answer{false, "<no answer>"};
    CommandCall command{name, *vocira_core::json::parse_strict(args), Responder([&](bool ok, std::string json) {
                          answer = {ok, *vocira_core::json::parse_strict(json)};
                        })};
    EXPECT_TRUE(dispatch_command(command_table(), services, command)) << name;
    runtime.run();  // async bodies
    // Once run has finished its work the context counts as stopped, and the next call's async
    // bodies would not run without this.
    runtime.restart();
    return answer;
  }

  TempDir dir;
  FakeApp app;
  boost::asio::io_context runtime;
  Services services;
};

TEST_F(InfoCommands, AppInfoDescribesThisLinuxBuild) {
  auto [ok, info] = call("get_app_info");
  ASSERT_TRUE(ok);
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_EQ(info["version"], "0.3.1");
  EXPECT_EQ(info["devBuild"], false);
  EXPECT_EQ(info["dataDir"], services.state->data_dir.string());
  EXPECT_EQ(info["modelsDir"], services.state->models_dir.string());
  EXPECT_EQ(info["apiBase"], services.state->settings().cloud_api_base_url());
  // The order is checked too: the list is not alphabetical, so the reply has to keep its keys as
  // they were inserted.
  const std::vector<std::string> keys = {"version",         "platform",      "dataDir",        "modelsDir",
                                         "portalUrl",       "apiBase",       "defaultApiBase", "apiBaseFromEnv",
                                         "devBuild",        "cloudEnabled",  "meetingsEnabled", "summariesSupported"};
  std::vector<std::string> got;
  for (const auto& [key, value] : info.items()) got.push_back(key);
  EXPECT_EQ(got, keys);
}

// All three commands exist and answer. Asking for the status succeeds, while the two that would
// change something answer with the same refusal, false in the pair.
TEST_F(InfoCommands, UpdatesAreLeftToThePackageManager) {
  EXPECT_EQ(call("get_update_status"),
            std::make_pair(true, *vocira_core::json::parse_strict(
                                     R"({"supported":false,"automatic":false,"lastCheckedAt":null})")));
  const Json refusal = "Updates are only available in the installed app.";
  EXPECT_EQ(call("check_for_updates"), std::make_pair(false, refusal));
  EXPECT_EQ(call("set_automatic_updates", R"({"enabled":true})"), std::make_pair(false, refusal));
}

TEST_F(InfoCommands, PermissionsAndPickLists) {
  auto [ok, permissions] = call("get_permissions");
  ASSERT_TRUE(ok);
  EXPECT_EQ(permissions["microphone"], "granted");
  // Keys can be sent exactly when the paste goes by keystroke; without a
  // display there is neither.
  EXPECT_EQ(permissions["accessibility"], permissions["pastePath"] == "xtest");
  if (std::getenv("DISPLAY") == nullptr) EXPECT_EQ(permissions["accessibility"], false);
  EXPECT_EQ(permissions["accessibilityRequired"], true);
  EXPECT_EQ(permissions["shortcutPath"], "x11");
  // Without settings, as the commands benchmark asks, it still answers.
  auto bare = get_permissions(Services{});
  ASSERT_TRUE(bare);
  EXPECT_EQ((*bare)["microphone"], "granted");
  EXPECT_EQ(call("request_microphone"), std::make_pair(true, Json("granted")));

  auto [languages_ok, languages] = call("list_languages");
  ASSERT_TRUE(languages_ok);
  ASSERT_EQ(languages.size(), 14u);
  EXPECT_EQ(languages[0], (Json{{"code", "auto"}, {"label", "Detect automatically"}}));

  // The sound server's capture devices as the audio library lists them
  // (default first), unchanged.
  auto [devices_ok, devices] = call("list_input_devices");
  EXPECT_TRUE(devices_ok);
  // Devices differ between machines, so the yardstick is the same library call made here and not a
  // fixed list.
  EXPECT_EQ(devices, Json(vocira_audio::list_input_devices()));
}

// A missing folder counts as 0 rather than failing. The sum is 5 bytes for "one", 3 for "two" and
// the length of the link's target path; directories add nothing themselves, and following the link
// would add the 100000 bytes of "large".
TEST(DirSize, CountsApparentBytesAndNeverFollowsLinks) {
  TempDir dir;
  EXPECT_EQ(dir_size(dir.path() / "missing"), 0u);
  const auto root = dir.path() / "root";
  const auto big = dir.path() / "big";
  std::filesystem::create_directories(root / "a" / "b");
  std::filesystem::create_directories(big);
  std::ofstream(root / "one") << "12345";
  std::ofstream(root / "a" / "b" / "two") << "123";
  std::ofstream(big / "large") << std::string(100000, 'x');
  const auto link = root / "link";
  std::filesystem::create_directory_symlink(big, link);
  const auto link_size = std::filesystem::path(big).string().size();  // a link's size is its target's length
  EXPECT_EQ(dir_size(root), 5u + 3u + link_size);
}

// XDG_CONFIG_HOME is redirected so that the user's real autostart folder stays untouched. The test
// never creates the autostart folder below it, so set_enabled has to.
TEST(Autostart, TheEntryAppearsAndDisappears) {
  TempDir dir;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  const auto entry = dir.path() / "autostart" / "app.vocira.Vocira.desktop";
  EXPECT_EQ(autostart::entry_path(), entry);

  ASSERT_TRUE(autostart::set_enabled(true, "/opt/my apps/vocira-desktop"));
  std::ifstream file(entry);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  // The path contains a space, so without the quotes it would be read as a program and an
  // argument.
  EXPECT_NE(text.find("Exec=\"/opt/my apps/vocira-desktop\"\n"), std::string::npos);
  EXPECT_NE(text.find("\nIcon=app.vocira.Vocira\n"), std::string::npos) << text;

  ASSERT_TRUE(autostart::set_enabled(false, "/opt/my apps/vocira-desktop"));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(autostart::set_enabled(false, "/opt/my apps/vocira-desktop"));  // already gone

  // Put back exactly as found, because later tests in this process share the environment.
  if (old) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

// Two layers of escaping add up. Inside the quotes a dollar sign, a double quote and a backslash
// each get a backslash in front, and then the file format doubles every backslash. So the dollar
// sign and the quote end up behind two backslashes, and one backslash becomes four. A percent sign
// is doubled, because a single one would start a field code.
TEST(AutostartExec, SpecialCharactersAreQuoted) {
  const std::string text = autostart::entry_text("/a/b$c\"d%e\\f");
  EXPECT_NE(text.find("Exec=\"/a/b\\\\$c\\\\\"d%%e\\\\\\\\f\"\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace vocira_desktop_lib::commands
