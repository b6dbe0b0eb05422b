// save_image on a private session bus: the saved file is shown through the
// file manager's ShowItems call (a stand-in file manager of this test), the
// helper that makes the call is reaped, and with no file manager on the bus
// the command still succeeds at once.
#include <dirent.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "temp_dir.hpp"
#include "vocira/desktop/image_commands.hpp"

namespace vocira_desktop_lib::commands {
namespace {

using namespace std::chrono_literals;
using vocira_test::TempDir;

// Checks what save_image leaves behind: a file in the user's download folder, a ShowItems call for
// it on the session bus, and no child process. The fixture points HOME and the user folders'
// configuration at a temporary folder. The first test plays the file manager inside this process,
// so its callbacks run only while spin_until turns the main context; a plain sleep would leave the
// calls unanswered. The second test leaves the bus name unowned.
constexpr const char* kFileManagerXml = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// Filled by on_call and shared by the tests of this process, so SetUp empties it.
std::vector<std::string> shown;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "ShowItems") == 0) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The "as" gives an iterator that we must free; "&s" only lends a pointer into the message,
    // which is why each URI is copied into shown.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) shown.emplace_back(uri);
    g_variant_iter_free(uris);
  }
  // ShowItems returns nothing, so the answer is empty. It is still sent, or the caller would wait
  // until its call timed out.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Returns when `done` holds or the time is up, without saying which, so callers check the
// condition again afterwards.
void spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    // FALSE means don't block: this handles what is pending, then the outer loop looks at `done`
    // again.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
}

// This process's children; with `only_zombies`, those ended but not reaped.
int children(bool only_zombies) {
  int found = 0;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string pid, name, state;
    long parent = 0;
    // Entries of /proc that aren't processes have no such file, and a process may end while we
    // read; both fail here and are skipped.
    if (!(stat >> pid >> name >> state >> parent)) continue;
    // Without `only_zombies` an unreaped child counts too, so 0 means that all have ended and been
    // reaped.
    if (parent == getpid() && (!only_zombies || state == "Z")) ++found;
  }
  closedir(proc);
  return found;
}

class SaveImageReveal : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    std::filesystem::create_directories(dir.path() / "config");
    std::filesystem::create_directories(dir.path() / "My Downloads");
    // The space in the folder name makes the URI check below cover escaping.
    std::ofstream(dir.path() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/My Downloads\"\n";
    shown.clear();
  }
  TempDir dir;
};

TEST_F(SaveImageReveal, TheFileManagerIsAskedToShowEachSavedFile) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr) << error->message;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kFileManagerXml, &error);
  ASSERT_NE(info, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  const guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                                         &vtable, nullptr, nullptr, &error);
  ASSERT_NE(object, 0u) << error->message;
  bool owned = false;
  const guint name = g_bus_own_name_on_connection(
      bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr, &owned,
      nullptr);
  // The flag is set by a callback from the main context, so it stays false until we spin. The name
  // must be ours before the first save, or the helper would find no file manager.
  spin_until([&] { return owned; }, 60s);
  ASSERT_TRUE(owned);

  std::vector<std::string> paths;
  // The same name twice: "../" and the space are dropped, giving secretreport.png, and the second
  // save gets -2 instead of overwriting the first.
  for (int i = 0; i < 2; ++i) {
    auto saved = save_image(Services{}, "cG5n", "../secret report.png");
    ASSERT_TRUE(saved) << saved.error();
    paths.push_back(saved->get<std::string>());
  }
  const auto folder = dir.path() / "My Downloads";
  EXPECT_EQ(paths, (std::vector<std::string>{(folder / "secretreport.png").string(),
                                             (folder / "secretreport-2.png").string()}));
  // save_image returns before its helper's call has arrived, so both calls are awaited here.
  spin_until([] { return shown.size() >= 2; }, 60s);
  const std::string uri_folder = "file://" + dir.path().string() + "/My%20Downloads/";
  std::sort(shown.begin(), shown.end());  // two helpers, in either order
  // "-" sorts before ".", so the -2 file comes first.
  EXPECT_EQ(shown, (std::vector<std::string>{uri_folder + "secretreport-2.png", uri_folder + "secretreport.png"}));

  spin_until([] { return children(false) == 0; }, 60s);  // the helpers end and are reaped
  EXPECT_EQ(children(true), 0);
  // Given up so that a test run later in this process finds no file manager on the bus.
  g_bus_unown_name(name);
  g_dbus_connection_unregister_object(bus, object);
  g_dbus_node_info_unref(info);
  g_object_unref(bus);
}

TEST_F(SaveImageReveal, WithoutAFileManagerTheFileIsStillSaved) {
  const auto start = std::chrono::steady_clock::now();
  auto saved = save_image(Services{}, "cG5n", "card.png");
  ASSERT_TRUE(saved) << saved.error();
  // Far less than the D-Bus call's own 25 s: saving never waits for the reveal.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "My Downloads" / "card.png"));
  spin_until([] { return children(false) == 0; }, 60s);  // the helper finds no file manager and ends
  EXPECT_EQ(children(true), 0);
}

}  // namespace
}  // namespace vocira_desktop_lib::commands
