#include "vocira/infer/thread_pool.hpp"

#include <algorithm>

namespace vocira_infer {

ThreadPool::ThreadPool(int n_threads) {
  const int n_workers = std::max(0, n_threads - 1);
  workers_.reserve(size_t(n_workers));
  for (int i = 0; i < n_workers; ++i) workers_.emplace_back([this, i] { worker_loop(i + 1); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  start_cv_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ThreadPool::run(int n_threads, const std::function<void(int, int)>& fn) {
  const int n_used = std::clamp(n_threads, 1, size());
  if (n_used == 1) {
    fn(0, 1);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job_ = &fn;
    job_threads_ = n_used;
    pending_ = n_used - 1;
    ++generation_;
  }
  start_cv_.notify_all();
  fn(0, n_used);
  std::unique_lock lock(mutex_);
  done_cv_.wait(lock, [this] { return pending_ == 0; });
  job_ = nullptr;
}

void ThreadPool::parallel_for(int64_t n, int n_threads,
                              const std::function<void(int64_t, int64_t)>& fn) {
  if (n <= 0) return;
  const int threads = int(std::min<int64_t>(n, std::max(1, n_threads)));
  run(threads, [&](int index, int n_used) {
    const int64_t begin = n * index / n_used;
    const int64_t end = n * (index + 1) / n_used;
    if (begin < end) fn(begin, end);
  });
}

void ThreadPool::worker_loop(int index) {
  uint64_t seen = 0;
  for (;;) {
    const std::function<void(int, int)>* job = nullptr;
    int n_used = 0;
    {
      std::unique_lock lock(mutex_);
      start_cv_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      if (index >= job_threads_) continue;  // not needed for this job
      job = job_;
      n_used = job_threads_;
    }
    (*job)(index, n_used);
    {
      std::lock_guard lock(mutex_);
      if (--pending_ == 0) done_cv_.notify_one();
    }
  }
}

}  // namespace vocira_infer
