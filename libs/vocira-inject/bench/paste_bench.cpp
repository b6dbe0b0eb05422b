// Time from calling paste_text to its return, which is once the focused
// window fetched the text (and the previous text was put back), on the
// display in $DISPLAY (run it under tools/testenv/run-in-desktop.sh --x):
//
//   paste_bench <vocira_inject_test_window>
//
// The test window is started as the paste target. Each call includes the
// fixed 40 ms settle delay.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "vocira/inject/inject.hpp"

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: paste_bench <vocira_inject_test_window>\n");
    return 2;
  }
  int out[2];
  int in[2];
  if (pipe(out) != 0 || pipe(in) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  char* window_argv[] = {argv[1], nullptr};
  pid_t window = -1;
  if (posix_spawn(&window, argv[1], &actions, nullptr, window_argv, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[1]);
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(in[0]);
  FILE* lines = fdopen(out[0], "r");
  char line[1 << 12];
  if (!std::fgets(line, sizeof line, lines) || std::string(line) != "READY\n") {
    std::fprintf(stderr, "the test window did not start\n");
    return 1;
  }

  constexpr int kRuns = 30;
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto pasted = vocira_inject::paste_text("benchmark text ", i % 2 == 0);
    const auto end = std::chrono::steady_clock::now();
    if (!pasted) {
      std::fprintf(stderr, "paste failed: %s\n", pasted.error().message().c_str());
      return 1;
    }
    if (!std::fgets(line, sizeof line, lines)) return 1;  // the window's PASTE line
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  close(in[1]);  // the window exits
  waitpid(window, nullptr, 0);
  const double first = ms.front();  // also starts the clipboard's connection and thread
  ms.erase(ms.begin());
  std::sort(ms.begin(), ms.end());
  const std::size_t n = ms.size();
  std::printf(
      "paste_text until the window fetched the text, first call %.2f ms; next %zu calls: median %.2f ms, "
      "p90 %.2f ms, max %.2f ms (40 ms of each is the settle delay)\n",
      first, n, ms[n / 2], ms[n * 9 / 10], ms.back());
  return 0;
}
