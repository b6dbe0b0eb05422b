// The tray menu as a panel sees it: the indicator registers with a small
// StatusNotifierWatcher of this test on a private session bus, and its menu
// is read back through the dbusmenu interface it exports.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "../fake_app.hpp"
#include "temp_dir.hpp"
#include "tray.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/desktop/tray.hpp"

namespace vocira_desktop_lib::tray {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using vocira_test::TempDir;

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// Where the indicator said its item lives.
struct Registration {
  // Guards the two strings below: on_watcher_call writes them on the main thread while layout()
  // and item_property() read them on a worker.
  std::mutex mutex;
  // Empty until the indicator has registered; layout() polls for it to become non-empty.
  std::string bus_name;
  std::string path;
};

// Runs on the main thread, from whichever loop is turning it, and stores the address of the status
// item. The argument comes in two forms. A value starting with '/' is an object path on the
// caller's own connection, so the sender's unique name is kept with it. Anything else is a bus
// name, and the item is then looked for at /StatusNotifierItem.
void on_watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* registration = static_cast<Registration*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    // "&s" borrows the string from the parameters, so it is not freed here and is copied into the
    // registration before the call ends.
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    std::lock_guard lock(registration->mutex);
    registration->bus_name = sender;
    registration->path = service[0] == '/' ? service : "/StatusNotifierItem";
    if (service[0] != '/') registration->bus_name = service;
  }
  // Answers both methods, RegisterStatusNotifierHost included, with an empty reply. Without a
  // reply the caller would wait until its call timed out.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Tells the indicator that a panel host is present, so it has a reason to show itself. A name
// other than the two tested gets an empty string list, which is the type
// RegisteredStatusNotifierItems declares.
GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

// A menu row as one line, in the spirit of what a panel draws.
std::string describe(GVariant* properties) {
  // The parts are added in a fixed order: label, check mark, disabled, icon, shortcut. The tests
  // compare whole lines, so changing the order or a separator breaks them. A checked, disabled row
  // labelled "USB Mic (not connected)" becomes "USB Mic (not connected) [x] (disabled)".
  GVariantDict dict;
  g_variant_dict_init(&dict, properties);
  std::string out;
  const gchar* text = nullptr;
  if (g_variant_dict_lookup(&dict, "type", "&s", &text) && g_strcmp0(text, "separator") == 0) {
    // The dict lives on the stack but holds references, so both ways out of this function clear
    // it.
    g_variant_dict_clear(&dict);
    return "---";
  }
  if (g_variant_dict_lookup(&dict, "label", "&s", &text)) out = text;
  // Stays -1 when the property is absent, and then no mark is added. A present value other than 1
  // reads as unchecked.
  gint32 toggle = -1;
  if (g_variant_dict_lookup(&dict, "toggle-state", "i", &toggle)) out += toggle == 1 ? " [x]" : " [ ]";
  // A row without the property counts as enabled, which is the dbusmenu default, so only an
  // explicit false adds the mark.
  gboolean enabled = TRUE;
  if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled) && !enabled) out += " (disabled)";
  if (g_variant_dict_lookup(&dict, "icon-name", "&s", &text)) out += std::string(" @") + text;
  // The shortcut, as "aas": one chord of modifier names and a key name.
  if (GVariant* shortcut = g_variant_dict_lookup_value(&dict, "shortcut", G_VARIANT_TYPE("aas"))) {
    // Joins the names with "+": the value [["Control", "q"]] becomes "Control+q".
    std::string keys;
    GVariantIter chords;
    g_variant_iter_init(&chords, shortcut);
    while (GVariant* chord = g_variant_iter_next_value(&chords)) {
      GVariantIter names;
      g_variant_iter_init(&names, chord);
      // The names are borrowed from the chord, which is why it is released only after the inner
      // loop.
      const gchar* name = nullptr;
      while (g_variant_iter_next(&names, "&s", &name)) keys += (keys.empty() ? "" : "+") + std::string(name);
      g_variant_unref(chord);
    }
    g_variant_unref(shortcut);
    out += " [" + keys + "]";
  }
  g_variant_dict_clear(&dict);
  return out;
}

// One node of the exported layout.
struct Node {
  // The dbusmenu id of the row, which click() sends back to choose it.
  gint32 id = 0;
  std::string line;
  std::vector<Node> children;
};

// Turns one (id, properties, children) triple into a Node and calls itself for the submenu rows.
// The "@" in the format hands out the two containers as references of their own, released at the
// end.
Node read_node(GVariant* layout) {
  Node node;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &node.id, &properties, &children);
  node.line = describe(properties);
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  while (GVariant* boxed = g_variant_iter_next_value(&iter)) {
    // Each child arrives wrapped in a variant, so it is unwrapped before the recursion; wrapper
    // and content are separate references.
    GVariant* child = g_variant_get_variant(boxed);
    node.children.push_back(read_node(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
  return node;
}

// Gives the rows of this one level; a submenu needs a call of its own on its children.
std::vector<std::string> lines(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  for (const auto& node : nodes) out.push_back(node.line);
  return out;
}

// Matches the whole described line at this level only, marks included: a disabled "Recent" is
// found as "Recent (disabled)". The pointer goes into the given vector, so that vector must
// outlive it. With duplicates the first row wins.
const Node* find(const std::vector<Node>& nodes, std::string_view line) {
  for (const auto& node : nodes) {
    if (node.line == line) return &node;
  }
  return nullptr;
}

// One tray, one app state and one watcher serve all the tests of the suite, so a test sees the
// settings and history left by the one before. Tests therefore set what they depend on and poll
// the menu until it shows the change. Bus calls go out from a worker thread while the test's own
// thread keeps the main loop turning, since the tray answers from that loop.
class TrayMenu : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    app = new FakeApp;
    auto created = AppState::create(Folders{dir->path() / "config", dir->path() / "data"}, {"A"});
    ASSERT_TRUE(created);
    state = new std::shared_ptr<AppState>(*created);
    // The messages streamed after the assertions below are evaluated only when the assertion
    // fails, which is when GLib has set the error.
    GError* error = nullptr;
    // Only the address is taken here. g_bus_get_sync would return the connection shared by this
    // process, which the tray may use as well.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(address, nullptr) << error->message;
    bus_address = address;
    g_free(address);
    // The watcher on a connection of its own, as a panel would run it.
    GDBusConnection* watcher = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(watcher, nullptr) << error->message;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
    ASSERT_NE(info, nullptr) << error->message;
    // The third slot, the property setter, is null because the XML declares its properties
    // read-only.
    static const GDBusInterfaceVTable vtable = {on_watcher_call, on_watcher_property, nullptr, {}};
    // Must exist before the object is registered, since it is handed to the callbacks as their
    // user data.
    registration = new Registration;
    g_dbus_connection_register_object(watcher, "/StatusNotifierWatcher", info->interfaces[0], &vtable, registration,
                                      nullptr, &error);
    // The name is requested after the object is exported, so a client that sees the name finds
    // something to call behind it.
    GVariant* owned =
        g_dbus_connection_call_sync(watcher, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(owned, nullptr) << error->message;
    g_variant_unref(owned);
    // The tray comes last, when the watcher's name has already been requested, so the indicator
    // can find it at once.
    install(*app, *state);
  }

  // Runs `call` on a worker thread (the replies come from this thread's main
  // loop) and turns the loop until it is done.
  template <typename Fn>
  static auto off_main(Fn call) -> decltype(call()) {
    // A synchronous bus call made on this thread would block the loop that has to answer it and
    // end in a timeout.
    auto result = std::async(std::launch::async, std::move(call));
    while (result.wait_for(5ms) != std::future_status::ready) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
    // Passes on the result, or an exception thrown in the worker; it also works for a call that
    // returns nothing.
    return result.get();
  }

  // Turns the loop for at least the given time. The short sleep between rounds keeps it from using
  // a whole core.
  static void spin(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  // The top-level rows of the exported menu, read anew.
  static std::vector<Node> layout() {
    return off_main([]() -> std::vector<Node> {
      std::string name, path;
      // Up to 500 tries 10 ms apart, so about 5 s for the indicator to register.
      for (int i = 0; i < 500; ++i) {
        {
          // Held only for the copy. If it were kept through the sleep, on_watcher_call would block
          // on the main thread.
          std::lock_guard lock(registration->mutex);
          name = registration->bus_name;
          path = registration->path;
        }
        if (!name.empty()) break;
        std::this_thread::sleep_for(10ms);
      }
      if (name.empty()) {
        // ADD_FAILURE and an empty return are used because the ASSERT macros return void and
        // cannot stand in a lambda with a result. Predicates given to layout_when must therefore
        // cope with an empty list.
        ADD_FAILURE() << "the indicator never registered with the watcher";
        return {};
      }
      GError* error = nullptr;
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      GVariant* menu_path =
          g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"),
                                      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (menu_path == nullptr) {
        ADD_FAILURE() << error->message;
        return {};
      }
      GVariant* boxed = nullptr;
      g_variant_get(menu_path, "(v)", &boxed);
      // Kept for click(), which sends its event to this object. off_main waits for the worker to
      // finish, so a later worker reads the finished strings.
      menu_object = g_variant_get_string(boxed, nullptr);
      menu_owner = name;
      g_variant_unref(boxed);
      g_variant_unref(menu_path);
      // Asks for parent 0, the root, at depth -1, the whole tree; the empty name list asks for all
      // properties.
      GVariant* reply =
          g_dbus_connection_call_sync(bus, name.c_str(), menu_object.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (reply == nullptr) {
        ADD_FAILURE() << error->message;
        return {};
      }
      guint32 revision = 0;
      GVariant* root = nullptr;
      g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
      Node top = read_node(root);
      g_variant_unref(root);
      g_variant_unref(reply);
      g_object_unref(bus);
      // The root itself is not a visible row, so its children are what the tests call the top
      // level.
      return top.children;
    });
  }

  // The layout once `done` holds for it, or the last one read after 5 s.
  template <typename Done>
  static std::vector<Node> layout_when(Done done) {
    // The last layout is returned even when the wait fails, so the test's own assertions can print
    // what the menu really held.
    std::vector<Node> rows;
    for (int attempt = 0; attempt < 50; ++attempt) {
      rows = layout();
      if (done(rows)) return rows;
      spin(100ms);
    }
    return rows;
  }

  // Needs an earlier layout() call, which supplies the owner and object path, and an id from that
  // layout. Callers wait for the effect of the click themselves.
  static void click(gint32 id) {
    off_main([id] {
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      GError* error = nullptr;
      GVariant* reply =
          g_dbus_connection_call_sync(bus, menu_owner.c_str(), menu_object.c_str(), "com.canonical.dbusmenu", "Event",
                                      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (reply == nullptr) {
        ADD_FAILURE() << error->message;
      } else {
        g_variant_unref(reply);
      }
      g_object_unref(bus);
    });
  }

  // A string property of the status item, as the panel reads it.
  static std::string item_property(const char* property) {
    layout();  // waits for the registration
    return off_main([property]() -> std::string {
      std::string name, path;
      {
        std::lock_guard lock(registration->mutex);
        name = registration->bus_name;
        path = registration->path;
      }
      GError* error = nullptr;
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      GVariant* reply =
          g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", property),
                                      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      // Released before the reply is checked, so the failure path gives it up too.
      g_object_unref(bus);
      if (reply == nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {};
      }
      GVariant* boxed = nullptr;
      g_variant_get(reply, "(v)", &boxed);
      // A property of another type reads as an empty string, because g_variant_get_string must not
      // be called on it.
      std::string value =
          g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ? g_variant_get_string(boxed, nullptr) : "";
      g_variant_unref(boxed);
      g_variant_unref(reply);
      return value;
    });
  }

  // The item's icon once it is `wanted`, or the last one read after 30 s.
  static std::string icon_when(std::string_view wanted) {
    // Polls through item_property, so each round reads the menu as well and then spins 50 ms to
    // let the tray handle a phase change.
    std::string icon;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      icon = item_property("IconName");
      if (icon == wanted) break;
      spin(50ms);
    }
    return icon;
  }

  // Replaces the history in the order given, oldest first, under its lock. Nothing here tells the
  // tray, so tests follow it with layout_when.
  void set_history(std::vector<std::string> texts) {
    auto guard = (*state)->history.lock.lock();
    (*state)->history.value.clear();
    std::uint64_t id = 1;
    for (auto& text : texts) {
      vocira_core::history::HistoryItem entry;
      // Both fields get the same number before it is raised: the first text has id and time 1, the
      // second 2.
      entry.id = entry.timestamp_ms = id++;
      entry.text = std::move(text);
      (*state)->history.value.push(std::move(entry));
    }
  }
  // Changes the settings in memory only and writes no file. PickingALanguage relies on this when
  // it loads the file to see what the click saved.
  void set_settings(const std::function<void(vocira_core::Settings&)>& change) {
    auto guard = (*state)->settings_store.lock.lock();
    change((*state)->settings_store.value);
  }

  static inline TempDir* dir = nullptr;
  static inline FakeApp* app = nullptr;
  static inline std::shared_ptr<AppState>* state = nullptr;
  static inline Registration* registration = nullptr;
  static inline std::string bus_address;
  static inline std::string menu_owner;
  static inline std::string menu_object;
};

TEST_F(TrayMenu, EmptyHistoryShowsTheStatisticsThenTheToggle) {
  set_history({});
  // An earlier test may have left dictations in the menu, so this waits until their heading is
  // gone.
  const auto rows = layout_when([](const auto& r) { return !r.empty() && !find(r, "Recent (disabled)"); });
  const auto shown = lines(rows);
  // Guards the slice of eight rows taken below.
  ASSERT_GE(shown.size(), 8u);
  const std::vector<std::string> head(shown.begin(), shown.begin() + 8);
  const std::vector<std::string> expected = {"Today (disabled)",
                                             "0 sec saved (disabled)",
                                             "0 words · 0 dictations (disabled)",
                                             head[3],
                                             "---",
                                             "Start dictation",
                                             "---",
                                             "Microphone"};
  EXPECT_EQ(head, expected);
  // The fourth row is put into the expected list from the menu itself, so the comparison above
  // cannot fail on it. Only the presence of a bar character is checked here.
  EXPECT_NE(head[3].find("▁"), std::string::npos) << head[3];
  EXPECT_EQ(shown.back(), "Quit Vocira [Control+q]");
}

TEST_F(TrayMenu, CheckForUpdatesSaysWhereUpdatesComeFrom) {
  const auto rows = layout_when([](const auto& r) { return find(r, "Check for Updates…") != nullptr; });
  const Node* row = find(rows, "Check for Updates…");
  ASSERT_NE(row, nullptr);
  click(row->id);
  GtkWidget* shown = nullptr;
  // Up to 200 rounds of 50 ms, about 10 s, for the dialog to appear.
  for (int i = 0; i < 200 && shown == nullptr; ++i) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) shown = GTK_WIDGET(w->data);
    }
    // Frees only the list; GTK keeps ownership of the windows.
    g_list_free(windows);
    if (shown == nullptr) spin(50ms);
  }
  ASSERT_NE(shown, nullptr) << "no message after Check for Updates…";
  gchar* text = nullptr;
  g_object_get(shown, "text", &text, nullptr);
  EXPECT_STREQ(text, kUpdatesText);
  g_free(text);
  // Answers the dialog as a user pressing OK would.
  gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_OK);
}

TEST_F(TrayMenu, SettingsAndQuitCarryTheirShortcutsToThePanel) {
  const auto rows = layout_when([](const auto& r) { return find(r, "Quit Vocira [Control+q]") != nullptr; });
  // The shortcut carries key names, not characters, hence "comma" for the comma key.
  EXPECT_NE(find(rows, "Settings… [Control+comma]"), nullptr);
  EXPECT_NE(find(rows, "Quit Vocira [Control+q]"), nullptr);
  EXPECT_NE(find(rows, "Open Vocira…"), nullptr) << "rows without a key equivalent carry no shortcut";
}

TEST_F(TrayMenu, ALongDictationIsCutAfterThirtyCharacters) {
  // The second text is 33 characters long: two groups of ten, two spaces and eleven more. The
  // first 30 are kept and the ellipsis follows, so "CDE" is cut off. It is also the newer of the
  // two and is listed first.
  set_history({"older one", "abcdefghij klmnopqrst uvwxyzABCDE"});
  const std::string title = "abcdefghij klmnopqrst uvwxyzAB… @edit-copy";
  const auto rows = layout_when([&](const auto& r) { return find(r, title) != nullptr; });
  const auto shown = lines(rows);
  const auto recent = std::find(shown.begin(), shown.end(), "Recent (disabled)");
  ASSERT_NE(recent, shown.end());
  // Makes sure both rows after the heading exist before they are read.
  ASSERT_LT(recent + 2, shown.end());
  EXPECT_EQ(*(recent + 1), title);
  EXPECT_EQ(*(recent + 2), "older one @edit-copy");
}

TEST_F(TrayMenu, AnUnpluggedMicrophoneIsListedLastCheckedAndDisabled) {
  // A device that is not in the list set on the next line, which is what makes it missing.
  set_settings([](auto& s) { s.input_device = "USB Mic"; });
  (*state)->set_devices({"A"});
  const std::string missing = "USB Mic (not connected) [x] (disabled)";
  const auto rows = layout_when([&](const auto& r) {
    const Node* mic = find(r, "Microphone");
    return mic != nullptr && !mic->children.empty() && mic->children.back().line == missing;
  });
  const Node* mic = find(rows, "Microphone");
  ASSERT_NE(mic, nullptr);
  const std::vector<std::string> expected = {"System default [ ]", "---", "A [ ]", missing};
  EXPECT_EQ(lines(mic->children), expected);
  // Puts the default microphone back for the tests that share this state.
  set_settings([](auto& s) { s.input_device.reset(); });
}

TEST_F(TrayMenu, ALanguageOutsideTheTableChecksNoRow) {
  set_settings([](auto& s) { s.language = "xx"; });
  // "Detect automatically" without its mark shows that the menu has taken up the new language, so
  // the rows checked below are not from before the change.
  auto rows = layout_when([](const auto& r) {
    const Node* languages = find(r, "Language");
    return languages != nullptr && find(languages->children, "Detect automatically [ ]") != nullptr;
  });
  const Node* languages = find(rows, "Language");
  ASSERT_NE(languages, nullptr);
  // Without this the loop below would pass on an empty submenu.
  ASSERT_GT(languages->children.size(), 3u);
  for (const auto& row : languages->children) EXPECT_EQ(row.line.find("[x]"), std::string::npos) << row.line;
  set_settings([](auto& s) { s.language = "auto"; });
}

TEST_F(TrayMenu, PickingALanguageAppliesTheSettings) {
  set_settings([](auto& s) { s.language = "auto"; });
  auto rows = layout_when([](const auto& r) {
    const Node* languages = find(r, "Language");
    return languages != nullptr && find(languages->children, "Detect automatically [x]") != nullptr;
  });
  const Node* languages = find(rows, "Language");
  ASSERT_NE(languages, nullptr);
  const Node* german = find(languages->children, "Deutsch [ ]");
  ASSERT_NE(german, nullptr);
  click(german->id);
  for (int i = 0; i < 100 && (*state)->settings().language != "de"; ++i) spin(50ms);
  EXPECT_EQ((*state)->settings().language, "de");
  // Read from the file, so the choice was saved and not only applied in memory.
  EXPECT_EQ(vocira_core::Settings::load((*state)->settings_path).value.language, "de");
  bool announced = false;
  for (const auto& [name, payload] : app->events) announced = announced || name == "vocira://settings";
  EXPECT_TRUE(announced);
  rows = layout_when([](const auto& r) {
    const Node* l = find(r, "Language");
    return l != nullptr && find(l->children, "Deutsch [x]") != nullptr;
  });
  EXPECT_NE(find(find(rows, "Language")->children, "Deutsch [x]"), nullptr);
}

TEST_F(TrayMenu, IconIsOursAndShowsWhenTheMicrophoneRecords) {
  // The panel looks the icon up by name below this folder, so the files must sit in the hicolor
  // theme's layout.
  const std::filesystem::path theme = item_property("IconThemePath");
  EXPECT_TRUE(std::filesystem::is_regular_file(theme / "hicolor/scalable/apps/app.vocira.Vocira.svg")) << theme;
  EXPECT_TRUE(std::filesystem::is_regular_file(theme / "hicolor/48x48/apps/app.vocira.Vocira-recording.png")) << theme;
  // Idle is read first so that the recording icon is seen as a change, and again at the end to
  // show that the icon goes back.
  EXPECT_EQ(icon_when(kIdleIcon), kIdleIcon);
  (*state)->set_phase(Phase::Listening);
  EXPECT_EQ(icon_when(kRecordingIcon), kRecordingIcon);
  (*state)->set_phase(Phase::Idle);
  EXPECT_EQ(icon_when(kIdleIcon), kIdleIcon);
}

}  // namespace
}  // namespace vocira_desktop_lib::tray

// A main of its own instead of the one from GoogleTest, because GTK must be initialised and the
// main context owned by this thread before the suite installs the tray.
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // The tray is made on the thread that owns the main loop.
  g_main_context_acquire(nullptr);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
