/*
 * Runs an io_context on named threads beside a pool for blocking jobs, and shuts both down with or
 * without a time limit.
 */
#include "runtime.hpp"

#include <pthread.h>

#include <future>
#include <string>

namespace vocira_desktop_lib::shell {

void name_this_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

Runtime::Runtime(unsigned async_threads, unsigned blocking_threads)
    : keep_running_(boost::asio::make_work_guard(async_)), blocking_(blocking_threads) {
  for (unsigned i = 0; i < async_threads; ++i) {
    async_threads_.emplace_back([this, i] {
      name_this_thread("vocira-async-" + std::to_string(i));
      async_.run();
    });
  }
}

Runtime::~Runtime() {
  // A joinable joiner_ means stop_within has already begun the shutdown; a second stop_and_join
  // beside it would join the same threads twice.
  if (joiner_.joinable()) {
    joiner_.join();
  } else {
    stop_and_join();
  }
}

void Runtime::stop_and_join() {
  keep_running_.reset();
  async_.stop();
  blocking_.stop();
  for (auto& thread : async_threads_) {
    if (thread.joinable()) thread.join();
  }
  blocking_.join();
}

bool Runtime::stop_within(std::chrono::milliseconds limit) {
  // Neither thread kind can be joined with a time-out, so one more thread
  // joins them and the caller waits for it.
  std::promise<void> joined;
  auto done = joined.get_future();
  // The promise moves into the thread, which may outlive this call after a time-out. Call this
  // once: assigning over a joinable std::thread ends the program.
  joiner_ = std::thread([this, joined = std::move(joined)]() mutable {
    stop_and_join();
    joined.set_value();
  });
  return done.wait_for(limit) == std::future_status::ready;
}

}  // namespace vocira_desktop_lib::shell
