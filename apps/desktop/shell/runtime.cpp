#include "runtime.hpp"

#include <pthread.h>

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
  // The process ends by _exit without stopping these threads.
  for (auto& thread : async_threads_) thread.detach();
}

}  // namespace vocira_desktop_lib::shell
