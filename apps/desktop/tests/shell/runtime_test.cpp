// The quit's stop of the async runtime and the blocking pool: threads that
// are idle or done end at once; a job that runs on is reported at the limit.
#include "runtime.hpp"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/post.hpp>

namespace vocira_desktop_lib::shell {
namespace {

TEST(ShellRuntime, StopsIdleAndFinishedThreadsWithinTheLimit) {
  Runtime runtime(2, 2);
  std::promise<void> async_ran;
  std::promise<void> blocking_ran;
  boost::asio::post(runtime.async(), [&] { async_ran.set_value(); });
  boost::asio::post(runtime.blocking(), [&] { blocking_ran.set_value(); });
  async_ran.get_future().get();
  blocking_ran.get_future().get();
  // The async threads wait for work until stopped: the stop ends them.
  EXPECT_TRUE(runtime.stop_within(std::chrono::seconds(30)));
}

TEST(ShellRuntime, AJobThatRunsOnIsReportedAtTheLimit) {
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  {
    Runtime runtime(1, 1);
    boost::asio::post(runtime.blocking(), [&started, released] {
      started.set_value();
      released.wait();
    });
    started.get_future().get();
    EXPECT_FALSE(runtime.stop_within(std::chrono::milliseconds(100)));
    release.set_value();
  }  // the destructor waits for the job that was let go
}

}  // namespace
}  // namespace vocira_desktop_lib::shell
