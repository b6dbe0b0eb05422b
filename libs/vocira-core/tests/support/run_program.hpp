// Runs a helper program of the tests from a fixed argv (no shell) and
// collects what it prints; and the digest of a file by sha256sum.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace vocira_test {

// Runs `argv` (argv[0] a path) and appends its standard output, and with
// `with_errors` its standard error too, to `output`. Answers its exit
// status; -1 when it could not start or did not exit.
inline int run_program(const std::vector<std::string>& argv, std::string& output, bool with_errors = false) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (with_errors) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  char chunk[4096];
  for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<std::size_t>(got));
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The file's SHA-256 in lowercase hex; empty when sha256sum fails.
inline std::string sha256_of(const std::string& path) {
  std::string out;
  if (run_program({"/usr/bin/sha256sum", path}, out) != 0) return "";
  return out.substr(0, out.find(' '));
}

}  // namespace vocira_test
