// A small fork-join pool: the calling thread plus up to size() - 1 workers
// run the pieces of one parallel loop, then the call returns. One pool per
// model state, sized by the caller's thread count. Threads spin briefly
// before sleeping, since a decoder step issues many short loops in a row,
// and a handoff to spinning threads takes no lock and no system call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vocira_infer {

class ThreadPool {
 public:
  // n_threads counts the caller: ThreadPool(1) starts no worker.
  explicit ThreadPool(int n_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return int(workers_.size()) + 1; }

  // Calls fn(thread_index, n_used) once on each of n_used = min(n_threads,
  // size()) threads (at least 1) and waits for all of them. fn splits the
  // work by thread_index. Not reentrant: fn must not call run().
  void run(int n_threads, const std::function<void(int thread_index, int n_used)>& fn);

  // Inside run(): returns once every thread of the run has called it as
  // many times, so that a run can hold several steps in a row.
  void barrier();

  // Splits [0, n) into contiguous chunks that up to n_threads threads claim
  // in turn; fn(begin, end) runs once per chunk and every index is covered
  // exactly once.
  void parallel_for(int64_t n, int n_threads, const std::function<void(int64_t begin, int64_t end)>& fn);

 private:
  void worker_loop(int index);
  // Returns once value no longer holds old: polls, then sleeps until wake().
  template <typename T>
  void wait_for_change(const std::atomic<T>& value, T old);
  // Wakes the sleepers of wait_for_change after a value they wait on changed.
  void wake();

  std::vector<std::thread> workers_;
  const std::function<void(int, int)>* job_ = nullptr;  // published by generation_
  int job_threads_ = 1;
  std::atomic<bool> stopping_{false};
  // A count of jobs, shifted left by kThreadBits, plus the job's thread
  // count: a worker the job does not need reads nothing else, so the caller
  // may go on to the next job without waiting for it.
  std::atomic<uint64_t> generation_{0};  // never wraps in practice
  std::atomic<int> pending_{0};
  std::atomic<int> arrived_{0};
  std::atomic<uint32_t> barrier_phase_{0};
  std::atomic<int> sleepers_{0};
  std::mutex sleep_mutex_;
  std::condition_variable sleep_cv_;
};

}  // namespace vocira_infer
