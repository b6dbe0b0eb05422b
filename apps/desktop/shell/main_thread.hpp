// Running work on the GTK main thread from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <utility>

namespace vocira_desktop_lib::shell {

// True on the thread that runs the GTK main loop.
bool on_main_thread();

// Queues `task` for the main loop and returns at once; tasks run in order.
void post_to_main(std::function<void()> task);

// Runs `job` on the main thread and waits at most `limit` for it; false when
// the main loop did not get to it, and then it never runs (whatever it
// refers to may be gone by then). Runs it directly when already there.
bool run_on_main_within(std::function<void()> job, std::chrono::milliseconds limit);

// Runs `task` on the main thread and waits for its result; runs it directly
// when already there.
template <typename Fn>
auto run_on_main_and_wait(Fn task) -> decltype(task()) {
  if (on_main_thread()) return task();
  std::packaged_task<decltype(task())()> packaged(std::move(task));
  auto result = packaged.get_future();
  auto shared = std::make_shared<decltype(packaged)>(std::move(packaged));
  post_to_main([shared] { (*shared)(); });
  return result.get();
}

}  // namespace vocira_desktop_lib::shell
