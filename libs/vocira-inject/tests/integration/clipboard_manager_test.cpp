// Text this process copied outlives it when a clipboard manager runs: a small
// manager of the test's own takes it over through CLIPBOARD_MANAGER and
// SAVE_TARGETS, as the desktops' managers do.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "clipboard.hpp"

// Handed to the spawned program, so what a test sets or unsets with setenv decides what that
// program sees.
extern char** environ;

namespace vocira_inject {
namespace {

using namespace std::chrono_literals;

// Runs the copying program; its standard output.
std::string copy_and_exit(const std::string& text) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The child writes through its standard output only and has no use for the read end.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string arg = text;
  char* argv[] = {const_cast<char*>(VOCIRA_COPY_AND_EXIT), arg.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go before reading, or the loop below would never see
  // the end of the output.
  close(out[1]);
  std::string output;
  char buffer[256];
  // Reading to the end before waitpid keeps a child with much output from blocking on a full pipe
  // while we wait for it. The end comes only when no process holds the write end any more.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  return output;
}

// Starts a new reader for each call. A failed read also gives no value, but is recorded as a test
// failure first.
std::optional<std::string> clipboard_now() {
  auto reader = Clipboard::start();
  EXPECT_TRUE(reader) << reader.error();
  auto text = (*reader)->read_text(2000ms);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::nullopt;
}

// Waits until nobody owns the clipboard (the X server clears a gone
// client's selections when it notices the client left).
bool clipboard_left_empty() {
  auto conn = x11::Connection::open();
  EXPECT_TRUE(conn);
  xcb_connection_t* c = (*conn)->get();
  const xcb_atom_t clipboard = (*conn)->atom("CLIPBOARD");
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    x11::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
    // A missing reply is not taken for an empty clipboard; the question is simply asked again
    // until the deadline.
    if (owner && owner->owner == XCB_WINDOW_NONE) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Owns CLIPBOARD_MANAGER; on SAVE_TARGETS it reads the clipboard's text,
// answers, and then owns the clipboard with that text itself.
class FakeManager {
 public:
  // Uses two connections: conn_ owns the manager selection and answers requests, while keeper_
  // reads the clipboard and later serves it.
  FakeManager() {
    auto conn = x11::Connection::open();
    EXPECT_TRUE(conn);
    conn_ = std::move(*conn);
    auto keeper = Clipboard::start();
    EXPECT_TRUE(keeper);
    keeper_ = std::move(*keeper);
    window_ = conn_->create_window();
    manager_ = conn_->atom("CLIPBOARD_MANAGER");
    save_targets_ = conn_->atom("SAVE_TARGETS");
    xcb_set_selection_owner(conn_->get(), window_, manager_, XCB_CURRENT_TIME);
    // The server must have recorded the owner before a test starts the copying program, or that
    // program could find no manager.
    conn_->sync();
    // Started last, since serve() uses the members set above.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeManager() {
    // The thread uses the other members, so it has to end before they are destroyed. It sees the
    // flag once the queue is empty, after any read still under way.
    running_ = false;
    thread_.join();
  }
  int saves() const { return saves_; }

 private:
  void serve() {
    while (running_) {
      while (xcb_generic_event_t* raw = xcb_poll_for_event(conn_->get())) {
        x11::Reply<xcb_generic_event_t> event(raw);
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) continue;
        const auto& request = reinterpret_cast<const xcb_selection_request_event_t&>(*event);
        bool saved = false;
        // Requests for anything else fall through with saved false and are refused, so the
        // requestor still gets an answer.
        if (request.selection == manager_ && request.target == save_targets_) {
          auto text = keeper_->read_text(2000ms);
          // The first check is for a failed read, the second for a clipboard without text. The
          // write comes before the answer below, so a requestor told of success can exit with the
          // text already taken over.
          if (text && *text) saved = static_cast<bool>(keeper_->write_text(**text));
          // Counts the requests, including those where saving failed.
          ++saves_;
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        // Giving back the requested property reports success; XCB_ATOM_NONE reports refusal.
        notify.property = saved ? request.property : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        xcb_send_event(conn_->get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(conn_->get());
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  std::unique_ptr<x11::Connection> conn_;
  std::unique_ptr<Clipboard> keeper_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t manager_ = XCB_ATOM_NONE, save_targets_ = XCB_ATOM_NONE;
  std::atomic<bool> running_ = true;
  std::atomic<int> saves_ = 0;
  std::thread thread_;
};

TEST(ClipboardManager, KeepsTheTextOfAnApplicationThatExited) {
  // Has to live until the last check, because its keeper_ serves the text after the program is
  // gone.
  FakeManager manager;
  EXPECT_EQ(copy_and_exit("dictated before quitting"), "KEPT\n");
  EXPECT_EQ(manager.saves(), 1);
  EXPECT_EQ(clipboard_now(), "dictated before quitting");
}

TEST(ClipboardManager, WithoutManagerOrKeeperTheTextGoesWithTheProgram) {
  // The keeper is built beside the application, not beside this test.
  ASSERT_EQ(unsetenv("VOCIRA_CLIPBOARD_KEEPER"), 0);
  // Only the end of the output is compared, so the program may print other lines before it.
  EXPECT_TRUE(copy_and_exit("gone with the program").ends_with("LOST\n"));
  EXPECT_TRUE(clipboard_left_empty());
}

TEST(ClipboardManager, WithoutManagerTheKeeperServesUntilSomethingElseIsCopied) {
  ASSERT_EQ(setenv("VOCIRA_CLIPBOARD_KEEPER", VOCIRA_CLIPBOARD_KEEPER, 1), 0);
  EXPECT_EQ(copy_and_exit("kept by the keeper"), "KEPT\n");
  // The variable matters only to the program just run. Removing it keeps later runs from
  // inheriting it, while the text stays available to the read below.
  unsetenv("VOCIRA_CLIPBOARD_KEEPER");
  EXPECT_EQ(clipboard_now(), "kept by the keeper");
  auto other = Clipboard::start();
  ASSERT_TRUE(other);
  // Copying from another client takes the clipboard away from the keeper, so the next read must
  // give the new text.
  ASSERT_TRUE((*other)->write_text("copied later"));
  EXPECT_EQ(clipboard_now(), "copied later");
}

}  // namespace
}  // namespace vocira_inject
