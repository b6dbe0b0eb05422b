// The threads the program runs work on besides the main thread: an async
// runtime for command tasks, and a pool for blocking jobs (transcription,
// meeting processing, warm-up, downloads, account calls).
#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace vocira_desktop_lib::shell {

class Runtime {
 public:
  Runtime(unsigned async_threads, unsigned blocking_threads);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops and joins, without a limit, when stop_within was not called.
  ~Runtime();

  boost::asio::io_context& async() { return async_; }
  boost::asio::thread_pool& blocking() { return blocking_; }

  // Drops the tasks not yet started and waits up to `limit` for the running
  // ones to end. False when some still run at the limit; the threads are
  // then left to the process's end.
  bool stop_within(std::chrono::milliseconds limit);

 private:
  void stop_and_join();

  boost::asio::io_context async_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> async_threads_;
  std::thread joiner_;
};

// Names the calling thread; Linux keeps only the first 15 bytes.
void name_this_thread(const std::string& name);

}  // namespace vocira_desktop_lib::shell
