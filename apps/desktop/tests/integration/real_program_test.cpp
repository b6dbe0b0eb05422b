// The built vocira-desktop itself, as a user runs it, on the desktop the test
// runs in: X11 with a window manager, headless sway without XWayland, or an
// X display standing in for GNOME with the test's own desktop portal. The
// program is onboarded through its settings file, its speech engine runs on
// a random-weight Whisper model, and espeak-ng speaks into the virtual
// microphone. The model's words are noise, so the check is that the target
// holds exactly the newest history item, and that the overlay, shown
// meanwhile, never took the focus.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "line_child.hpp"
#include "run_program.hpp"
#include "support/reference_models.hpp"
#include "test_portal.hpp"
#include "text_field.hpp"
#include "vocira/inject/inject.hpp"

// Last: Xlib's macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace vocira_desktop_lib {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::TextField;
using vocira_inject::testing::hex;

constexpr std::string_view kSpoken = "Hello from the dictation test.";
constexpr std::string_view kOverlayTitle = "Vocira overlay";

enum class Session { x11, sway, portal };

Session session() {
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) return Session::sway;
  if (std::getenv("VOCIRA_TEST_PORTAL") != nullptr) return Session::portal;
  return Session::x11;
}

// What the program prints; with `with_errors` its complaints too (a
// clipboard reader's "nothing there" then only makes the answer differ).
std::string output_of(const std::vector<std::string>& argv, bool with_errors = false) {
  std::string output;
  vocira_test::run_program(argv, output, with_errors);
  return output;
}

int status_of(const std::vector<std::string>& argv) {
  std::string output;
  return vocira_test::run_program(argv, output, true);
}

// Polls `done` until it holds or `limit` passes, calling `observe` between
// polls and running this process's main loop (the portal's answers and our
// own clipboard need it).
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit,
              const std::function<void()>& observe = {}) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (observe) observe();
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(50ms);
  }
}

// A program started in the background, its output going to `log`; ended
// by its PID.
class Process {
 public:
  Process(const std::vector<std::string>& args, const fs::path& log, const fs::path& input = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ != 0; }

  bool running() {
    if (pid_ == 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    ended_well_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pid_ = 0;
    return false;
  }

  // Asks it to end, as the session does at logout; kills it after 20 s.
  // Answers whether it ended by itself with status 0.
  bool stop() {
    if (pid_ == 0) return ended_well_;
    kill(pid_, SIGTERM);
    if (wait_for([this] { return !running(); }, 20s)) return ended_well_;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
    return false;
  }

 private:
  pid_t pid_ = 0;
  bool ended_well_ = false;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The windows of sway's tree, and which one has the focus.
struct SwayWindows {
  std::set<std::string> names;
  std::string focused;
};

void collect(const nlohmann::json& node, SwayWindows& into) {
  if (node.contains("name") && node["name"].is_string() && node.value("type", "") != "output" &&
      node.value("type", "") != "workspace" && node.value("type", "") != "root") {
    into.names.insert(node["name"].get<std::string>());
    if (node.value("focused", false)) into.focused = node["name"].get<std::string>();
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    if (node.contains(key)) {
      for (const auto& child : node[key]) collect(child, into);
    }
  }
}

SwayWindows sway_windows() {
  SwayWindows windows;
  const auto tree = nlohmann::json::parse(output_of({"/usr/bin/swaymsg", "-r", "-t", "get_tree"}), nullptr, false);
  if (tree.is_object()) collect(tree, windows);
  return windows;
}

bool x_window_visible(std::string_view title) {
  return status_of({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + std::string(title) + "$"}) == 0;
}

// The active window's title, as the window manager (or the test portal's
// stand-in desktop) reports it.
std::string x_active_window() {
  auto name = output_of({"/usr/bin/xdotool", "getactivewindow", "getwindowname"});
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

class RealProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!vocira_whisper::testing::shared_dir()) GTEST_SKIP() << "VOCIRA_SHARED does not name the shared data folder";
    model = vocira_whisper::testing::reference_model("random-q8_0", error);
    if (model.empty()) GTEST_SKIP() << "no random Whisper model: " << error;
    root = fs::path(std::getenv("VOCIRA_TEST_ROOT") != nullptr ? std::getenv("VOCIRA_TEST_ROOT") : "/tmp") /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Folders of this case's own: each case starts with no history.
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    config_dir = root / "config" / "app.vocira.Vocira";
    data_dir = root / "data" / "app.vocira.Vocira";
    fs::create_directories(config_dir);
    fs::create_directories(data_dir / "models");
    // Where the program looks for its "fast" model.
    fs::create_symlink(model, data_dir / "models" / "ggml-base.bin");
    std::ofstream(config_dir / "settings.json")
        << nlohmann::json{{"onboarded", true}, {"localModel", "fast"}, {"pasteTrailingSpace", true}}.dump();
    speech = root / "speech.wav";
    ASSERT_EQ(status_of({"/usr/bin/espeak-ng", "-w", speech.string(), std::string(kSpoken)}), 0);
    if (session() == Session::portal) {
      // The portal stands in for GNOME's: its RemoteDesktop keys are typed
      // on this display, as the desktop would.
      desktop_keys = XOpenDisplay(nullptr);
      ASSERT_NE(desktop_keys, nullptr);
      vocira_inject::testing::TestPortal::Behaviour behaviour;
      behaviour.on_key = [keys = desktop_keys](std::int32_t code, bool pressed) {
        // X keycodes are evdev codes plus 8.
        XTestFakeKeyEvent(keys, static_cast<unsigned>(code + 8), pressed ? True : False, CurrentTime);
        XSync(keys, False);
      };
      portal = std::make_unique<vocira_inject::testing::TestPortal>(behaviour);
      ASSERT_TRUE(portal->owned());
      setenv("XDG_SESSION_TYPE", "wayland", 1);
      setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    }
    if (session() == Session::sway) {
      setenv("GDK_BACKEND", "wayland", 1);  // for the target windows
      // The headless seat has no keyboard: our clipboard's virtual keyboard
      // gives it one, so that windows get the keyboard focus.
      ASSERT_TRUE(vocira_inject::copy_to_clipboard("not this"));
    }
  }

  void TearDown() override {
    if (program) EXPECT_TRUE(program->stop()) << log();
    portal.reset();
    if (desktop_keys != nullptr) XCloseDisplay(desktop_keys);
  }

  std::string log() { return read_text(root / "vocira.log"); }

  // Starts vocira-desktop and waits for its main window: a target opened
  // after it has the focus.
  void start_program() {
    setenv("VOCIRA_LOG", "warn,vocira=debug", 1);
    program = std::make_unique<Process>(std::vector<std::string>{VOCIRA_DESKTOP}, root / "vocira.log");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(wait_for([this] { return window_visible("Vocira") || !program->running(); }, 60s)) << log();
    ASSERT_TRUE(program->running()) << log();
  }

  bool window_visible(std::string_view title) {
    if (session() == Session::sway) return sway_windows().names.count(std::string(title)) > 0;
    return x_window_visible(title);
  }

  // Notes, each time it is called, whether the overlay is up and which
  // window has the focus.
  void observe() {
    if (session() == Session::sway) {
      const auto windows = sway_windows();
      focused.insert(windows.focused);
      // A layer surface is not in the tree; the program says when it shows it.
      overlay_seen = overlay_seen || log().find("overlay shown as a layer surface") != std::string::npos;
      if (windows.names.count(std::string(kOverlayTitle)) > 0) focused.insert("(overlay as a window)");
    } else {
      overlay_seen = overlay_seen || x_window_visible(kOverlayTitle);
      focused.insert(x_active_window());
    }
  }

  nlohmann::json history() {
    const auto parsed = nlohmann::json::parse(read_text(data_dir / "history.json"), nullptr, false);
    if (!parsed.is_object() || !parsed.contains("items")) return nlohmann::json::array();
    return parsed["items"];
  }

  // One dictation: `start` begins it, the sentence is spoken, `stop` ends
  // it. Answers the newest history item's text once a new item is there
  // (empty when none came).
  std::string dictate(const std::function<void()>& start, const std::function<void()>& stop) {
    const auto before = history().size();
    const auto observing = [this] { observe(); };
    start();
    Process player({"paplay", "--device=virt_sink", speech.string()}, root / "paplay.log");
    EXPECT_TRUE(wait_for([&] { return !player.running(); }, 30s, observing));
    stop();
    if (!wait_for([&] { return history().size() > before; }, 60s, observing)) {
      std::string had_focus;
      for (const auto& name : focused) had_focus += " \"" + name + "\"";
      ADD_FAILURE() << "no new history item; the focus was on" << had_focus << "\n" << log();
      return "";
    }
    return history()[0]["text"].get<std::string>();
  }

  // Through the command a user binds, toggled on and off; its answer comes
  // once the program acted on it.
  std::string dictate() {
    const auto toggle = [] { EXPECT_EQ(status_of({VOCIRA_DESKTOP, "--toggle-dictation"}), 0); };
    return dictate(toggle, toggle);
  }

  // The target came to hold `expected` (what the newest history item makes
  // there), the overlay came up and never had the focus, and the target
  // titled `target` has it still.
  void expect_delivered(const std::function<std::string()>& content, const std::string& expected,
                        std::string_view target) {
    EXPECT_TRUE(wait_for([&] { return content() == expected; }, 20s, [this] { observe(); }))
        << "target holds " << content() << ", not " << expected << "\n"
        << log();
    EXPECT_TRUE(overlay_seen) << log();
    EXPECT_EQ(focused.count(std::string(kOverlayTitle)), 0u);
    EXPECT_EQ(focused.count("(overlay as a window)"), 0u);
    EXPECT_EQ(session() == Session::sway ? sway_windows().focused : x_active_window(), target);
  }

  void expect_delivered(TextField& field, const std::string& newest) {
    expect_delivered([&] { return field.text(20ms); }, hex(newest + " "), "Text field");
  }

  std::string model;
  fs::path root;
  fs::path config_dir;
  fs::path data_dir;
  fs::path speech;
  std::unique_ptr<Process> program;
  std::unique_ptr<vocira_inject::testing::TestPortal> portal;
  Display* desktop_keys = nullptr;
  bool overlay_seen = false;
  std::set<std::string> focused;
};

TEST_F(RealProgram, DictationLandsInATextField) {
  start_program();
  TextField field;
  ASSERT_TRUE(field.ready());
  ASSERT_TRUE(field.copy("what was copied before"));

  const auto newest = dictate();
  ASSERT_FALSE(newest.empty());
  expect_delivered(field, newest);
  EXPECT_TRUE(wait_for([&] { return field.clipboard() == hex("what was copied before"); }, 10s));
  if (portal) {
    const auto calls = portal->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Start"), calls.end()) << "the keys went past the portal";
  }
}

// The shortcut held down while speaking (the default), as typed on the
// keyboard: the program's own grab on the X display.
TEST_F(RealProgram, HeldShortcutOnX11) {
  if (session() != Session::x11) GTEST_SKIP() << "the program grabs the shortcut itself on X11 only";
  start_program();
  TextField field;
  ASSERT_TRUE(field.ready());
  const auto newest = dictate(
      [this] {
        EXPECT_EQ(status_of({"/usr/bin/xdotool", "keydown", "ctrl+alt+space"}), 0);
        // Listening once the overlay is up.
        EXPECT_TRUE(wait_for([this] { return overlay_seen; }, 10s, [this] { observe(); }));
      },
      [] {
        EXPECT_EQ(status_of({"/usr/bin/xdotool", "keyup", "space", "alt", "ctrl"}), 0);
      });
  ASSERT_FALSE(newest.empty());
  expect_delivered(field, newest);
}

// A terminal as Debian installs it, with no resources of the test's: what
// it is sent arrives raw at the program reading it, written to a file.
TEST_F(RealProgram, StockXtermGetsTheText) {
  if (session() != Session::x11) GTEST_SKIP() << "an X11 terminal";
  start_program();
  const fs::path typed = root / "typed";
  Process terminal({"xterm", "-T", "Terminal", "-e", "timeout", "--foreground", "120", "sh", "-c",
                    "stty raw -echo; exec cat > \"$0\"", typed.string()},
                   root / "xterm.log");
  ASSERT_TRUE(wait_for([] { return x_active_window() == "Terminal"; }, 30s));
  const auto newest = dictate();
  ASSERT_FALSE(newest.empty());
  expect_delivered([&] { return read_text(typed); }, newest + " ", "Terminal");
}

// An image copied before the dictation is on the clipboard again after it,
// byte for byte.
TEST_F(RealProgram, ImageOnTheClipboardComesBack) {
  if (session() == Session::portal) GTEST_SKIP() << "the X11 case covers the portal's display";
  const fs::path image = root / "image.png";
  ASSERT_EQ(status_of({"/usr/bin/convert", "-size", "3x2", "xc:orange", "png:" + image.string()}), 0);
  const bool sway = session() == Session::sway;
  start_program();
  TextField field;
  ASSERT_TRUE(field.ready());
  const std::vector<std::string> offer =
      sway ? std::vector<std::string>{"/usr/bin/wl-copy", "--foreground", "-t", "image/png"}
           : std::vector<std::string>{"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i"};
  const std::vector<std::string> read_image =
      sway ? std::vector<std::string>{"/usr/bin/wl-paste", "-n", "-t", "image/png"}
           : std::vector<std::string>{"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", "image/png"};
  const std::string png = read_text(image);
  Process owner(offer, root / "owner.log", image);
  ASSERT_TRUE(wait_for([&] { return output_of(read_image, true) == png; }, 10s));

  const auto newest = dictate();
  ASSERT_FALSE(newest.empty());
  expect_delivered(field, newest);
  EXPECT_TRUE(wait_for([&] { return output_of(read_image, true) == png; }, 10s));
}

// A focused window that takes no text: the dictation is not lost.
TEST_F(RealProgram, RefusedPasteIsKeptInHistory) {
  if (session() != Session::x11) GTEST_SKIP() << "a target that refuses is tried on X11";
  start_program();
  TextField field({VOCIRA_TEXT_FIELD_WINDOW, "--read-only"});
  ASSERT_TRUE(field.ready());
  const auto newest = dictate();
  ASSERT_FALSE(newest.empty());
  EXPECT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].value("pasted", true), false);
  EXPECT_NE(log().find("paste failed"), std::string::npos);
  EXPECT_EQ(field.text(500ms), "");
}

// What the user had copied is still there after Vocira quits, though
// Vocira served it last.
TEST_F(RealProgram, ClipboardOutlivesTheProgram) {
  if (session() == Session::portal) GTEST_SKIP() << "the X11 case covers the portal's display";
  start_program();
  {
    TextField field;
    ASSERT_TRUE(field.ready());
    ASSERT_TRUE(field.copy("what was copied before"));
    const auto newest = dictate();
    ASSERT_FALSE(newest.empty());
    expect_delivered(field, newest);
    ASSERT_TRUE(wait_for([&] { return field.clipboard() == hex("what was copied before"); }, 10s));
  }
  ASSERT_TRUE(program->stop()) << log();
  program.reset();
  const std::vector<std::string> read_clipboard =
      session() == Session::sway ? std::vector<std::string>{"/usr/bin/wl-paste", "-n"}
                                 : std::vector<std::string>{"/usr/bin/xclip", "-o", "-selection", "clipboard"};
  EXPECT_TRUE(wait_for([&] { return output_of(read_clipboard, true) == "what was copied before"; }, 10s));
}

}  // namespace
}  // namespace vocira_desktop_lib
