// A child process from a fixed argv (no shell; argv[0] is looked up on PATH
// when it has no slash) with pipes on its standard input and output, whose
// output is read line by line: the test windows, or a sound player.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace vocira_inject::testing {

class LineChild {
 public:
  explicit LineChild(std::vector<std::string> args) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  // Closes its input (a test window exits then) and waits for it.
  ~LineChild() {
    close_input();
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    close(stdout_);
  }
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  void close_input() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  // Writes `text` to its input; a child that stopped reading is not waited for.
  void send(std::string_view text) { (void)!write(stdin_, text.data(), text.size()); }

  // Ends a child that should still be running; true when it was.
  bool stop() {
    int status = 0;
    const bool running = waitpid(pid_, &status, WNOHANG) == 0;
    if (running) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return running;
  }

  // The next line it prints, without its end; "(timed out)" when none comes
  // within `timeout`, "(closed)" when its output ends first. `meanwhile`, when
  // given, runs at least every 10 ms while it waits (a main loop the child's
  // work depends on).
  std::string next_line(std::chrono::milliseconds timeout, const std::function<void()>& meanwhile = {}) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (meanwhile) meanwhile();
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "(timed out)";
      pollfd fd{stdout_, POLLIN, 0};
      const auto wait = meanwhile ? std::min<long>(left.count(), 10) : left.count();
      if (poll(&fd, 1, static_cast<int>(wait)) <= 0) continue;
      char chunk[65536];
      const ssize_t n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return "(closed)";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

// Text as the test windows print it: two lowercase hex digits a byte.
inline std::string hex(std::string_view text) {
  std::string out;
  char two[3];
  for (unsigned char c : text) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

}  // namespace vocira_inject::testing
