// A child process with its standard input, output and error on pipes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "vocira/core/result.hpp"

namespace vocira_diarize {

// The system's message for an error number and the number:
// "Permission denied (os error 13)".
std::string os_error_text(int error);

// "exit status: 1", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
std::string describe_wait_status(int status);

class ChildProcess {
 public:
  // Starts `program` with no arguments and this process's environment
  // through vocira_core::spawn, so it holds nothing of ours but the three
  // pipes. The pipe ends are close-on-exec, so no other child inherits them.
  // Fails with the system's text.
  static vocira_core::Result<ChildProcess> spawn(const std::filesystem::path& program);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();  // closes the pipe ends still held; never waits

  // Each hands the descriptor over to the caller (or -1 when already taken).
  int take_stdin();
  int take_stdout();
  int take_stderr();

  void kill();  // SIGKILL; a failure is ignored
  // The raw wait status once the child has ended, nothing while it runs.
  vocira_core::Result<std::optional<int>> try_wait();
  vocira_core::Result<int> wait();

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
};

// Writes all of `bytes`; SIGPIPE is held off on this thread meanwhile, so a
// reader that has gone away gives EPIPE instead of ending the process.
// Fails with the system's text.
vocira_core::Status write_all(int fd, std::string_view bytes);

}  // namespace vocira_diarize
