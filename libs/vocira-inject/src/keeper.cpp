/*
 * Finds the keeper program, spawns it with one end of a socket pair as its standard input and
 * output, and hands it the clipboard contents. The parent sends the encoded formats, closes its
 * sending direction to mark their end, and waits for "SERVING\n" on the same socket. Any other
 * outcome ends the child and is reported as an error.
 */
#include "keeper.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "vocira/core/log.hpp"

extern char** environ;

namespace vocira_inject {
namespace {

using vocira_core::Err;

constexpr const char* kVariable = "VOCIRA_CLIPBOARD_KEEPER";
constexpr const char* kProgramName = "vocira-clipboard-keeper";
constexpr std::string_view kServing = "SERVING\n";
constexpr int kReplyTimeoutMs = 5000;

bool names_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Tries the environment variable, then the folder of the running program, then libexec. A variable
// naming something other than a regular file is logged and the search goes on.
std::optional<std::filesystem::path> locate_keeper() {
  if (const char* value = std::getenv(kVariable); value != nullptr && *value != '\0') {
    if (names_regular_file(value)) return std::filesystem::path(value);
    vocira_core::log::logger("vocira_inject")->warn("{} is set but {} is not a file", kVariable, value);
  }
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !self.has_parent_path()) return std::nullopt;
  // An installation keeps helpers in libexec (VOCIRA_LIBEXEC_FROM_BIN is
  // that folder relative to the program's).
  for (const auto& candidate : {self.parent_path() / kProgramName,
                                (self.parent_path() / VOCIRA_LIBEXEC_FROM_BIN / kProgramName).lexically_normal()}) {
    if (names_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// Spawns the program with `fd` as its standard input and output, in a new
// session, with no other descriptor of ours and no blocked signal.
vocira_core::Result<pid_t> spawn(const std::filesystem::path& program, const char* display, int fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The socket is created close-on-exec, but dup2 copies do not inherit that flag, so descriptors
  // 0 and 1 survive into the keeper. Everything above standard error is then closed, including the
  // original fd.
  posix_spawn_file_actions_adddup2(&actions, fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  // argv needs writable strings, and both must stay alive until posix_spawn returns.
  std::string path = program.string();
  std::string mode = display;
  char* argv[] = {path.data(), mode.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error number itself and does not report through errno.
  const int failed = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return Err(std::string("the clipboard keeper could not start: ") + std::strerror(failed));
  return pid;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a keeper that has already exited into an error here instead of a SIGPIPE
    // that could kill the application. A send may take only part of the data, hence the loop.
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads the keeper's answer: "SERVING" once it owns the clipboard.
bool serving(int fd) {
  std::string reply;
  char buffer[64];
  while (reply.size() < kServing.size()) {
    pollfd in{fd, POLLIN, 0};
    // The 5 seconds apply to each wait, not to the whole answer. End of stream, an error or a
    // timeout counts as not serving.
    const int ready = poll(&in, 1, kReplyTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  // The answer must match exactly: extra bytes read along with the 8 expected ones make it fail.
  return reply == kServing;
}

}  // namespace

vocira_core::Status start_keeper(KeeperDisplay display, const std::vector<KeptFormat>& formats) {
  const auto program = locate_keeper();
  if (!program) return Err(std::string("the clipboard keeper is not installed"));
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return Err(std::string("socketpair: ") + std::strerror(errno));
  }
  auto pid = spawn(*program, display == KeeperDisplay::Wayland ? "wayland" : "x11", fds[1]);
  // Our copy of the keeper's end has to go, or its exit would not show up as end of stream in
  // serving().
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    return Err(std::move(pid).error());
  }
  // The encoding carries no total length, so the half-close is what tells the keeper that the
  // contents are complete. The other direction stays open for its answer.
  const bool sent = send_all(fds[0], encode_kept(formats)) && shutdown(fds[0], SHUT_WR) == 0;
  const bool ok = sent && serving(fds[0]);
  close(fds[0]);
  if (!ok) {
    // A keeper that did not take over has nothing to serve.
    kill(*pid, SIGTERM);
    // Collects the exit status, so the failed child does not linger as a zombie.
    waitpid(*pid, nullptr, 0);
    return Err(std::string("the clipboard keeper did not take the clipboard"));
  }
  return {};
}

}  // namespace vocira_inject
