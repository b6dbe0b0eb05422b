// Pastes into a real xterm in its stock configuration, which pastes the
// PRIMARY selection with Shift+Insert and binds nothing to the CLIPBOARD.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "clipboard.hpp"
#include "vocira/inject/inject.hpp"
#include "x11.hpp"

extern char** environ;

namespace vocira_inject {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Waits until the file holds at least `size` bytes; its content then.
std::string wait_for_content(const fs::path& path, std::size_t size, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string content;
  while (std::chrono::steady_clock::now() < deadline) {
    content = read_file(path);
    if (content.size() >= size) break;
    std::this_thread::sleep_for(20ms);
  }
  return content;
}

// An xterm whose shell writes its window id to `dir/window` and copies what
// is typed to `dir/typed` character by character.
class Xterm {
 public:
  explicit Xterm(const fs::path& dir) {
    // The terminal is in character mode before the id tells the test to type.
    const std::string script = "stty -icanon -echo; echo $WINDOWID > '" + (dir / "window.new").string() + "'; mv '" +
                               (dir / "window.new").string() + "' '" + (dir / "window").string() + "'; exec cat > '" +
                               (dir / "typed").string() + "'";
    std::vector<std::string> args = {"xterm", "-u8", "-geometry", "80x10+0+0", "-e", "sh", "-c", script};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    started_ = posix_spawnp(&pid_, "xterm", nullptr, nullptr, argv.data(), environ) == 0;
  }
  ~Xterm() {
    if (!started_) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool started() const { return started_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

bool have_xterm() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((fs::path(dir) / "xterm").c_str(), X_OK) == 0) return true;
  }
  return false;
}

TEST(TerminalPaste, StockXtermGetsTheTextThroughShiftInsert) {
  if (!have_xterm()) GTEST_SKIP() << "xterm is not installed (tools/install/debian/testenv.list)";
  const fs::path dir = fs::temp_directory_path() / ("vocira-xterm-" + std::to_string(getpid()));
  fs::create_directories(dir);
  Xterm xterm(dir);
  ASSERT_TRUE(xterm.started());
  // The id arrives once the shell runs; by then the window is mapped.
  const std::string id_text = wait_for_content(dir / "window", 2, 60s);
  ASSERT_FALSE(id_text.empty()) << "xterm did not start";
  const auto window = static_cast<xcb_window_t>(std::stoul(id_text));

  // No window manager runs: make the xterm active and focused as one would,
  // with the pointer inside it.
  auto conn = x11::Connection::open();
  ASSERT_TRUE(conn);
  xcb_connection_t* c = (*conn)->get();
  const xcb_atom_t active = (*conn)->atom("_NET_ACTIVE_WINDOW");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, (*conn)->root(), active, XCB_ATOM_WINDOW, 32, 1, &window);
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, (*conn)->root(), 100, 60, 0);
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
  (*conn)->sync();
  EXPECT_EQ(frontmost_app_name(), "XTerm");

  // The user's clipboard and selection, each another client's.
  auto clipboard_owner = Clipboard::start();
  auto selection_owner = Clipboard::start(Clipboard::Selection::Primary);
  ASSERT_TRUE(clipboard_owner && selection_owner);
  ASSERT_TRUE((*clipboard_owner)->write_text("the user's clipboard"));
  ASSERT_TRUE((*selection_owner)->write_text("the user's selection"));

  const std::string text = "echo dictated into a terminal ";
  const auto pasted = paste_text(text, true);
  ASSERT_TRUE(pasted) << pasted.error().message();
  EXPECT_EQ(wait_for_content(dir / "typed", text.size(), 30s), text);
  // Both come back once xterm has the text.
  for (const auto& [selection, expected] : {std::pair{Clipboard::Selection::Clipboard, "the user's clipboard"},
                                            std::pair{Clipboard::Selection::Primary, "the user's selection"}}) {
    auto reader = Clipboard::start(selection);
    ASSERT_TRUE(reader);
    auto now = (*reader)->read_text(2000ms);
    ASSERT_TRUE(now) << now.error();
    EXPECT_EQ(*now, std::optional<std::string>(expected));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vocira_inject
