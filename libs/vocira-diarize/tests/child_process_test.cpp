// Child processes: pipes that no other child inherits, exit descriptions.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "child_process.hpp"

namespace vocira_diarize {
namespace {

namespace fs = std::filesystem;

// Descriptors above 2 that this process would pass on to any child.
std::set<int> inheritable_descriptors() {
  std::set<int> out;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC)) out.insert(fd);
  }
  return out;
}

std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

TEST(ChildProcess, PipesOfOneChildDoNotLeakIntoTheNext) {
  fs::path script = fs::temp_directory_path() / ("list-fds-" + std::to_string(::getpid()) + ".sh");
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nexec ls /proc/self/fd\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  std::set<int> expected = inheritable_descriptors();

  // The first child keeps its pipes open while the second starts.
  auto first = ChildProcess::spawn("/bin/cat");
  ASSERT_TRUE(first);
  auto second = ChildProcess::spawn(script);
  ASSERT_TRUE(second);
  ::close(second->take_stdin());
  std::istringstream listing(read_to_end(second->take_stdout()));
  ASSERT_TRUE(second->wait());
  std::set<int> seen;
  for (int fd; listing >> fd;) if (fd > 2) seen.insert(fd);
  // ls lists one descriptor of its own: the folder it reads.
  for (int fd : expected) seen.erase(fd);
  EXPECT_LE(seen.size(), 1u) << "descriptors leaked into the child";

  ::close(first->take_stdin());  // cat sees the end of its input and ends
  auto status = first->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(describe_wait_status(*status), "exit status: 0");
  fs::remove(script);
}

TEST(ChildProcess, WaitStatusTexts) {
  EXPECT_EQ(describe_wait_status(0), "exit status: 0");
  EXPECT_EQ(describe_wait_status(3 << 8), "exit status: 3");
  EXPECT_EQ(describe_wait_status(SIGKILL), "signal: 9 (SIGKILL)");
  EXPECT_EQ(describe_wait_status(SIGABRT | 0x80), "signal: 6 (SIGABRT) (core dumped)");
  EXPECT_EQ(describe_wait_status(SIGRTMIN + 3), "signal: " + std::to_string(SIGRTMIN + 3));
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace vocira_diarize
