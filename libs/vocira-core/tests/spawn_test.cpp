/*
 * Checks process starting from the outside, through /proc: which descriptors a child holds,
 * whether detached children disappear once they end, and which starts are refused. Before a test
 * looks at a running child it waits for a sign from it, an echoed line or a PID written to a file,
 * so nothing rests on a guessed delay.
 */
#include "vocira/core/spawn.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace vocira_core::spawn {
namespace {

namespace fs = std::filesystem;

// The error_code overload gives an empty path on failure instead of throwing.
std::string link_of(const fs::path& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

// Waits for `done` to hold; false after a minute.
template <typename Done>
bool wait_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(Spawn, ChildSeesOnlyItsStandardDescriptorsAndTheOnesItWasGiven) {
  // Descriptors of ours that an exec would pass on: none is close-on-exec.
  const int stray_file = ::open("/dev/null", O_RDONLY);
  int stray_pipe[2];
  int to_child[2];
  int from_child[2];
  ASSERT_GE(stray_file, 0);
  ASSERT_EQ(::pipe(stray_pipe), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);

  Options options;
  options.in = Stream::from(to_child[0]);
  options.out = Stream::from(from_child[1]);
  options.err = Stream::null();
  auto pid = start({"cat"}, options);
  ASSERT_TRUE(pid) << pid.error();
  ::close(to_child[0]);
  ::close(from_child[1]);

  // Once cat echoes a line it has started and sits in its read loop.
  ASSERT_EQ(::write(to_child[1], "ready\n", 6), 6);
  char echoed[6] = {};
  ASSERT_EQ(::read(from_child[0], echoed, sizeof echoed), 6);

  const fs::path fds = fs::path("/proc") / std::to_string(*pid) / "fd";
  std::set<std::string> open;
  for (const auto& entry : fs::directory_iterator(fds)) open.insert(entry.path().filename().string());
  EXPECT_EQ(open, (std::set<std::string>{"0", "1", "2"}));
  // Both ends of a pipe show the same link text in /proc, so the ends kept here identify the ones
  // cat holds.
  EXPECT_EQ(link_of(fds / "0"), link_of("/proc/self/fd/" + std::to_string(to_child[1])));
  EXPECT_EQ(link_of(fds / "1"), link_of("/proc/self/fd/" + std::to_string(from_child[0])));
  EXPECT_EQ(link_of(fds / "2"), "/dev/null");

  ::close(to_child[1]);
  // Closing our write end is cat's end of input. Were another copy of that end still open, even in
  // cat itself, cat would read on and waitpid would block.
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {stray_file, stray_pipe[0], stray_pipe[1], from_child[0]}) ::close(fd);
}

TEST(Spawn, DetachedChildrenAreReapedWithoutAWait) {
  const fs::path dir = fs::temp_directory_path() / ("vocira-spawn-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<pid_t> children;
  // A long-lived child first: the short ones after it are still collected.
  ASSERT_TRUE(start_detached({"sh", "-c", "echo $$ > \"$0\"; exec sleep 30", (dir / "long").string()}));
  // Each shell gets the path as $0 and writes its own PID there, which is how the test learns whom
  // to look for.
  for (int i = 0; i < 3; ++i) {
    const fs::path out = dir / std::to_string(i);
    ASSERT_TRUE(start_detached({"sh", "-c", "echo $$ > \"$0\"", out.string()}));
  }
  for (int i = 0; i < 3; ++i) {
    const fs::path out = dir / std::to_string(i);
    pid_t pid = 0;
    // The file can exist before the PID is in it; the read then fails, pid stays 0 and the wait
    // goes on.
    ASSERT_TRUE(wait_until([&] { return (std::ifstream(out) >> pid) && pid > 0; })) << out;
    // An ended child not yet collected keeps its /proc entry as a zombie.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(fs::path("/proc") / std::to_string(pid)); })) << pid;
  }
  pid_t long_pid = 0;
  ASSERT_TRUE(wait_until([&] { return (std::ifstream(dir / "long") >> long_pid) && long_pid > 0; }));
  ::kill(long_pid, SIGKILL);
  // exec kept the shell's PID for sleep, so the number in the file names the process just killed.
  EXPECT_TRUE(wait_until([&] { return !fs::exists(fs::path("/proc") / std::to_string(long_pid)); }));
  fs::remove_all(dir);
}

TEST(Spawn, ProgramThatCannotStartIsAnError) {
  Options options;
  options.search_path = false;
  auto missing = start({"/no/such/program"}, options);
  ASSERT_FALSE(missing);
  // ENOENT is 2 on Linux, hence the number in the text.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(start_detached({"no-such-program-anywhere"}));
  EXPECT_FALSE(start({}));
}

}  // namespace
}  // namespace vocira_core::spawn
