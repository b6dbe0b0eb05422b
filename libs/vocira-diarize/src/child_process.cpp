/*
 * Runs a program with its standard streams on three pipes and turns error numbers and wait
 * statuses into text. spawn gives a ChildProcess that owns the child's pid and our ends of the
 * pipes. A caller takes the ends it wants and must then close them itself; the destructor closes
 * the rest. Killing and reaping are separate steps: kill only sends the signal, and wait or
 * try_wait must follow to collect the status.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "vocira/core/spawn.hpp"

namespace vocira_diarize {
namespace {

using vocira_core::Err;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int take(int& fd) {
  int taken = fd;
  fd = -1;
  return taken;
}

// Blocks SIGPIPE on this thread and, on leaving, swallows one that the
// guarded writes raised, so that it is never delivered.
class SigpipeHold {
 public:
  // Notes whether a SIGPIPE was pending before the guard. Standard signals do not queue, so an
  // earlier one could not be told apart from one raised by the writes, and the destructor then
  // leaves it pending.
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeHold() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec zero{};
        // The zero timeout makes this a poll that takes the signal without waiting; only an
        // interrupted call is repeated.
        while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    // The mask is restored last, because unblocking SIGPIPE while it is still pending would
    // deliver it.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool was_pending_ = false;
};

}  // namespace

std::string os_error_text(int error) {
  return std::string(strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    std::string text = "signal: " + std::to_string(signal);
    if (const char* name = sigabbrev_np(signal)) text += std::string(" (SIG") + name + ")";
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "wait status: " + std::to_string(status);
}

vocira_core::Result<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* pair : {in, out, err}) {
      close_fd(pair[0]);
      close_fd(pair[1]);
    }
  };
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    // errno is saved first since close may overwrite it. Pairs that were not opened still hold -1,
    // which close_fd skips.
    int error = errno;
    close_all();
    return Err(os_error_text(error));
  }
  vocira_core::spawn::Options options;
  options.in = vocira_core::spawn::Stream::from(in[0]);
  options.out = vocira_core::spawn::Stream::from(out[1]);
  options.err = vocira_core::spawn::Stream::from(err[1]);
  options.search_path = false;
  auto started = vocira_core::spawn::start({program.native()}, options);
  // The parent must drop its copies of the child's ends. With out[1] or err[1] still open here,
  // reading would not reach end of file after the child has ended.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (!started) {
    close_all();
    return Err(started.error());
  }
  ChildProcess child;
  child.pid_ = *started;
  child.stdin_ = in[1];
  child.stdout_ = out[0];
  child.stderr_ = err[0];
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      stdin_(std::exchange(other.stdin_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      stderr_(std::exchange(other.stderr_, -1)) {}

ChildProcess::~ChildProcess() {
  close_fd(stdin_);
  close_fd(stdout_);
  close_fd(stderr_);
}

int ChildProcess::take_stdin() { return take(stdin_); }
int ChildProcess::take_stdout() { return take(stdout_); }
int ChildProcess::take_stderr() { return take(stderr_); }

void ChildProcess::kill() {
  // Once reaped, the pid may belong to another process. The test for a positive pid also matters:
  // kill with -1 would signal every process we are permitted to signal.
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

vocira_core::Result<std::optional<int>> ChildProcess::try_wait() {
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return Err(os_error_text(errno));
  if (done == 0) return std::optional<int>{};
  reaped_ = true;
  return std::optional<int>{status};
}

vocira_core::Result<int> ChildProcess::wait() {
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return Err(os_error_text(errno));
  reaped_ = true;
  return status;
}

vocira_core::Status write_all(int fd, std::string_view bytes) {
  SigpipeHold hold;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_error_text(errno));
    }
    // A pipe may accept only part of the data: if 60 of 100 bytes are written, the next round
    // writes the remaining 40.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vocira_diarize
