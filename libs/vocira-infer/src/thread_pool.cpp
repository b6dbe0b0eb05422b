#include "vocira/infer/thread_pool.hpp"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vocira_infer {
namespace {

// Some tens of microseconds of polling before a thread goes to sleep.
constexpr int kSpins = 1000;

// Chunks of a parallel loop per thread taking part.
constexpr int64_t kChunksPerThread = 4;

inline void cpu_relax() {
#if defined(__x86_64__)
  _mm_pause();
#endif
}

}  // namespace

ThreadPool::ThreadPool(int n_threads) {
  const int n_workers = std::max(0, n_threads - 1);
  workers_.reserve(size_t(n_workers));
  for (int i = 0; i < n_workers; ++i) workers_.emplace_back([this, i] { worker_loop(i + 1); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    generation_.fetch_add(1, std::memory_order_release);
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
    pending_.store(n_used - 1, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
  }
  start_cv_.notify_all();
  fn(0, n_used);
  for (int i = 0; i < kSpins && pending_.load(std::memory_order_acquire) > 0; ++i) cpu_relax();
  if (pending_.load(std::memory_order_acquire) > 0) {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [this] { return pending_.load(std::memory_order_acquire) == 0; });
  }
}

void ThreadPool::parallel_for(int64_t n, int n_threads,
                              const std::function<void(int64_t, int64_t)>& fn) {
  if (n <= 0) return;
  const int threads = int(std::min<int64_t>(n, std::clamp(n_threads, 1, size())));
  if (threads == 1) {
    fn(0, n);
    return;
  }
  // A few chunks per thread, claimed in turn: on a busy machine a thread the
  // scheduler holds back leaves its share to the others instead of holding
  // the whole loop back.
  const int64_t n_chunks = std::min<int64_t>(n, int64_t(threads) * kChunksPerThread);
  std::atomic<int64_t> next{0};
  run(threads, [&](int, int) {
    for (int64_t c = next.fetch_add(1, std::memory_order_relaxed); c < n_chunks;
         c = next.fetch_add(1, std::memory_order_relaxed)) {
      fn(n * c / n_chunks, n * (c + 1) / n_chunks);
    }
  });
}

void ThreadPool::worker_loop(int index) {
  uint64_t seen = 0;
  for (;;) {
    uint64_t now = generation_.load(std::memory_order_acquire);
    for (int i = 0; i < kSpins && now == seen; ++i) {
      cpu_relax();
      now = generation_.load(std::memory_order_acquire);
    }
    const std::function<void(int, int)>* job = nullptr;
    int n_used = 0;
    {
      std::unique_lock lock(mutex_);
      start_cv_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
      if (stopping_) return;
      seen = generation_.load(std::memory_order_acquire);
      job = job_;
      n_used = job_threads_;
    }
    if (index >= n_used) continue;  // not needed for this job
    (*job)(index, n_used);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard lock(mutex_);
      done_cv_.notify_one();
    }
  }
}

}  // namespace vocira_infer
