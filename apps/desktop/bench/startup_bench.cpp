// Start-up and idle memory of vocira-desktop. Run it on a display with a
// D-Bus session, for example:
//   tools/testenv/run-in-desktop.sh --x --dbus -- build/release/apps/desktop/vocira_desktop_startup_bench
//       build/release/apps/desktop/vocira-desktop 5
// Each run starts the program with fresh, empty folders and prints the time
// from process start to the main page's first load, to the first command
// answered, and the resident memory of the program and its web processes
// after five idle seconds with both windows shown.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

// Launches the given program several times, times two start-up milestones from its log and sums
// memory from /proc. main gives each run_once call its own folder under one scratch directory,
// prints the Figures it gets back and ends with the median of each column. run_once reads the
// program's output through a pipe until the probe line, the end of output or a 30 s deadline, then
// sleeps, samples memory, sends SIGTERM, drains the pipe and reaps the process. Milestones
// subtract this process's wall clock from stamps the program wrote, so both sides must use the
// same clock and UTC.
extern char** environ;

namespace {

using Clock = std::chrono::system_clock;

// Wall-clock milliseconds of a log line "[2026-01-02T03:04:05.678Z ...".
std::optional<double> line_time_ms(const std::string& line) {
  std::tm tm{};
  int ms = 0;
  // sscanf counts converted fields, so a result below seven means the line has no full time stamp,
  // and the caller skips it.
  if (std::sscanf(line.c_str(), "[%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &ms) != 7) {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0, so 2026-01 becomes 126 and 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC, matching the stamp's Z; mktime would shift the result by the
  // local time zone.
  return static_cast<double>(timegm(&tm)) * 1000.0 + ms;
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// Proportional kilobytes of one process (shared pages split among users).
long pss_kb(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    // The colon in the prefix keeps out longer keys such as Pss_Anon. A process that has already
    // gone has no file to read and counts as 0.
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  }
  return 0;
}

// Resident kilobytes (and proportional kilobytes) of a process and all its
// descendants.
long tree_rss_kb(pid_t root, long* tree_pss) {
  // One pass over /proc records every parent link and size first, because a child may be listed
  // before its parent; the tree is resolved afterwards.
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long> rss;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* entry = readdir(proc)) {
    pid_t pid = std::atoi(entry->d_name);
    // Names such as "self" convert to 0 and are skipped, which leaves the process folders.
    if (pid <= 0) continue;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    std::string line;
    while (std::getline(status, line)) {
      std::istringstream fields(line);
      fields >> key >> value;
      if (key == "PPid:") parent[pid] = static_cast<pid_t>(value);
      if (key == "VmRSS:") rss[pid] = value;
    }
  }
  closedir(proc);
  long total = 0;
  for (const auto& [pid, kb] : rss) {
    // Climbs from each process towards the root: with root 100, child 120 and grandchild 130, the
    // walk 130, 120, 100 counts 130. An unknown parent gives 0 and ends the walk, as does reaching
    // process 1.
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        // Shared pages are counted here once per process that maps them, so this total can exceed
        // the proportional one. The proportional sum is added to the caller's value, which must
        // therefore start at 0.
        total += kb;
        *tree_pss += pss_kb(pid);
        break;
      }
    }
  }
  return total;
}

struct Figures {
  // -1 marks a milestone whose log line was not seen; run_once also tests for a negative value to
  // keep the first match.
  double first_load_ms = -1;
  double first_command_ms = -1;
  long main_rss_kb = 0;
  long tree_rss_kb = 0;
  long tree_pss_kb = 0;
  int exit_status = -1;
};

Figures run_once(const std::string& app, const std::string& root) {
  Figures figures;
  const std::string home = root + "/home";
  std::system(("mkdir -p '" + home + "' '" + root + "/config' '" + root + "/data'").c_str());
  std::vector<std::string> env_strings;
  // Inherited values are dropped before the new ones are added, as with two entries of one name
  // the program might pick up the old one.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
        entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("VOCIRA_LOG=", 0) == 0) {
      continue;
    }
    env_strings.push_back(entry);
  }
  env_strings.push_back("HOME=" + home);
  env_strings.push_back("XDG_CONFIG_HOME=" + root + "/config");
  env_strings.push_back("XDG_DATA_HOME=" + root + "/data");
  env_strings.push_back("VOCIRA_LOG=warn,vocira_desktop_lib=debug");
  env_strings.push_back("VOCIRA_BRIDGE_PROBE=1");
  std::vector<char*> env;
  // These pointers lead into the strings of env_strings, which must not change or grow until the
  // spawn is done.
  for (auto& entry : env_strings) env.push_back(entry.data());
  env.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both pipe ends out of the program; the copy that adddup2 makes on standard
  // output does not carry the flag and survives.
  if (pipe2(out, O_CLOEXEC) != 0) return figures;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string program = app;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  // Taken just before the spawn, so loading the executable is part of the measured time.
  const double started = now_ms();
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or read would not report the end of output once the
  // program has closed its own.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return figures;
  }

  std::string pending;
  bool probed = false;
  const double deadline = started + 30000;
  while (!probed && now_ms() < deadline) {
    pollfd fd{out[0], POLLIN, 0};
    // The 200 ms limit lets the loop check the deadline again even when the program prints
    // nothing.
    if (poll(&fd, 1, 200) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    // A read may end in the middle of a line: after "abc\nde" the line "abc" is handled and "de"
    // waits for the next read. The erase sits in the loop header so that it also runs after
    // continue.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      std::string line = pending.substr(0, end);
      auto at = line_time_ms(line);
      if (!at) continue;
      if (figures.first_load_ms < 0 && line.find("page loaded in main") != std::string::npos) {
        // The stamp inside the line is used, not the moment of reading, so delays in poll do not
        // distort the figure.
        figures.first_load_ms = *at - started;
      }
      if (figures.first_command_ms < 0 && line.find("] command ") != std::string::npos) {
        figures.first_command_ms = *at - started;
      }
      if (line.find("bridge probe from main") != std::string::npos) probed = true;
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  // Memory has to be read before the signal, since an exited process no longer reports any.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) figures.main_rss_kb = std::atol(line.c_str() + 6);
  }
  figures.tree_rss_kb = tree_rss_kb(pid, &figures.tree_pss_kb);
  kill(pid, SIGTERM);
  // Drain the pipe so the program never blocks on a full one while exiting.
  std::thread drain([fd = out[0]] {
    char buffer[4096];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
  });
  int status_code = 0;
  waitpid(pid, &status_code, 0);
  drain.join();
  // A program ended by a signal has no exit code and is reported as -1.
  figures.exit_status = WIFEXITED(status_code) ? WEXITSTATUS(status_code) : -1;
  return figures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // With an even number of values the upper of the two middle ones is taken: 1, 2, 3, 4 gives 3.
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <vocira-desktop> [runs]\n", argv[0]);
    return 2;
  }
  // Text that is not a number converts to 0 and is raised to one run.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const vocira_test::TempDir scratch("vocira-startup-bench");
  const std::string root = scratch.path().string();
  std::vector<double> loads, commands, main_rss, tree_rss, tree_pss;
  for (int i = 0; i < runs; ++i) {
    Figures f = run_once(argv[1], root + "/run" + std::to_string(i));
    std::printf("run %d: first page load %.0f ms, first command %.0f ms, idle RSS %.1f MB (program) %.1f MB "
                "(with web processes, PSS %.1f MB), exit status %d\n",
                i + 1, f.first_load_ms, f.first_command_ms, f.main_rss_kb / 1024.0, f.tree_rss_kb / 1024.0,
                f.tree_pss_kb / 1024.0, f.exit_status);
    loads.push_back(f.first_load_ms);
    commands.push_back(f.first_command_ms);
    main_rss.push_back(f.main_rss_kb / 1024.0);
    tree_rss.push_back(f.tree_rss_kb / 1024.0);
    tree_pss.push_back(f.tree_pss_kb / 1024.0);
  }
  std::printf("median of %d: first page load %.0f ms, first command %.0f ms, idle RSS %.1f MB (program), "
              "%.1f MB (with web processes), PSS %.1f MB (with web processes)\n",
              runs, median(loads), median(commands), median(main_rss), median(tree_rss), median(tree_pss));
  return 0;
}
