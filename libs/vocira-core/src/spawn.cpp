/*
 * Starts child processes with posix_spawn and collects the detached ones so that they do not
 * linger as zombies. A plain start leaves the waiting to its caller. A detached start passes the
 * pid through a locked list and an eventfd to one background thread, which keeps its own list of
 * children and polls their pidfds.
 */
#include "vocira/core/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "vocira/core/atomic_file.hpp"

extern char** environ;

namespace vocira_core::spawn {
namespace {

// Collects detached children as they end. One thread for the whole process,
// asleep in poll() on a descriptor per child; it lives until the process ends.
class Reaper {
 public:
  // Fails when the thread or its wake-up descriptor cannot be made.
  static Result<Reaper*> instance() {
    // Set only once the thread is running, so a failed attempt leaves it null and the next call
    // tries again. The object is never deleted after that, because the detached thread keeps using
    // it.
    static Reaper* reaper = nullptr;
    static std::mutex made;
    std::lock_guard guard(made);
    if (reaper != nullptr) return reaper;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return Err(os_error_text(errno));
    auto* created = new Reaper(wake);
    try {
      std::thread([created] { created->run(); }).detach();
    } catch (const std::system_error& e) {
      ::close(wake);
      delete created;
      return Err(std::string("could not start the reaper: ") + e.what());
    }
    reaper = created;
    return reaper;
  }

  void adopt(pid_t pid) {
    {
      std::lock_guard guard(lock_);
      // Queued before the wake-up is written: the other way round, the thread could wake, find the
      // list empty and go back to sleep with this pid still to come.
      incoming_.push_back(pid);
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

 private:
  struct Watched {
    pid_t pid;
    int pidfd;
  };

  explicit Reaper(int wake) : wake_(wake) {}

  // With WNOHANG, waitpid gives 0 while the child still runs, which is the one case that returns
  // false. The pid means it was collected now; -1, such as ECHILD, means there is nothing left to
  // wait for.
  static bool collect(pid_t pid) {
    int status = 0;
    pid_t done;
    do {
      done = ::waitpid(pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    return done != 0;  // ended now, or not ours to wait for any more
  }

  void take_incoming(std::vector<Watched>& watched) {
    // Reading resets the eventfd before the list is taken. A pid queued in between is picked up
    // now, and its own wake-up later finds an empty list, which does no harm.
    std::uint64_t count = 0;
    (void)!::read(wake_, &count, sizeof count);
    std::vector<pid_t> pids;
    {
      std::lock_guard guard(lock_);
      // Swapping keeps the lock short, so adopt() does not have to wait for the system calls
      // below.
      pids.swap(incoming_);
    }
    for (pid_t pid : pids) {
      // The system call itself: glibc 2.36 declares pidfd_open without C linkage.
      const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (pidfd >= 0) {
        watched.push_back({pid, pidfd});
        continue;
      }
      // A kernel without pidfd: wait for this child here.
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  [[noreturn]] void run() {
    std::vector<Watched> watched;
    std::vector<pollfd> waiting;
    for (;;) {
      // Slot 0 is the wake-up descriptor, so child i sits in slot i + 1.
      waiting.assign(1, pollfd{wake_, POLLIN, 0});
      for (const auto& child : watched) waiting.push_back({child.pidfd, POLLIN, 0});
      if (::poll(waiting.data(), waiting.size(), -1) < 0) continue;
      // Backwards, so that erasing moves only children already checked: removing 1 of 0, 1, 2
      // shifts 2 down, and child 0 still matches its slot.
      for (std::size_t i = watched.size(); i-- > 0;) {
        if (waiting[i + 1].revents == 0 || !collect(watched[i].pid)) continue;
        ::close(watched[i].pidfd);
        watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i));
      }
      // Comes after the loop, since newly watched children have no slot in this round's poll
      // results.
      if (waiting[0].revents != 0) take_incoming(watched);
    }
  }

  const int wake_;
  // Guards incoming_ only; the watched list is local to the thread.
  std::mutex lock_;
  std::vector<pid_t> incoming_;
};

void place(posix_spawn_file_actions_t& actions, const Stream& stream, int target) {
  switch (stream.kind) {
    case Stream::Kind::inherit: break;
    case Stream::Kind::null:
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
      break;
    case Stream::Kind::descriptor: posix_spawn_file_actions_adddup2(&actions, stream.fd, target); break;
  }
}

}  // namespace

Result<pid_t> start(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty()) return Err(std::string("no program to start"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  place(actions, options.in, STDIN_FILENO);
  place(actions, options.out, STDOUT_FILENO);
  place(actions, options.err, STDERR_FILENO);
  // After the standard descriptors are in place: their sources go too.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
  // child.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // posix_spawn wants non-const char pointers, so they point into this copy, which must stay
  // unchanged until the call is done.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  const int error = options.search_path
                        ? ::posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), environ)
                        : ::posix_spawn(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself rather than setting errno.
  if (error != 0) return Err(os_error_text(error));
  return pid;
}

Status start_detached(const std::vector<std::string>& argv, const Options& options) {
  // Fetched before the child is started, so that no child runs without something to collect it.
  auto reaper = Reaper::instance();
  if (!reaper) return Err(reaper.error());
  auto pid = start(argv, options);
  if (!pid) return Err(pid.error());
  (*reaper)->adopt(*pid);
  return {};
}

}  // namespace vocira_core::spawn
