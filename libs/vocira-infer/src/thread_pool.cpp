#include "vocira/infer/thread_pool.hpp"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vocira_infer {
namespace {

// Some tens of microseconds of polling before a thread goes to sleep.
constexpr int kSpins = 1000;

// Low bits of the generation word holding the job's thread count.
constexpr int kThreadBits = 16;
constexpr int kMaxThreads = (1 << kThreadBits) - 1;

// Chunks of a parallel loop per thread taking part.
constexpr int64_t kChunksPerThread = 4;

inline void cpu_relax() {
#if defined(__x86_64__)
  _mm_pause();
#endif
}

}  // namespace

template <typename T>
void ThreadPool::wait_for_change(const std::atomic<T>& value, T old) {
  for (int i = 0; i < kSpins; ++i) {
    if (value.load(std::memory_order_acquire) != old) return;
    cpu_relax();
  }
  // Counted as a sleeper before the last look: a change made after that
  // look sees the count and wakes it (both orders are sequentially
  // consistent).
  std::unique_lock lock(sleep_mutex_);
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  sleep_cv_.wait(lock, [&] { return value.load(std::memory_order_seq_cst) != old; });
  sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

void ThreadPool::wake() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
  { std::lock_guard lock(sleep_mutex_); }
  sleep_cv_.notify_all();
}

ThreadPool::ThreadPool(int n_threads) {
  const int n_workers = std::clamp(n_threads, 1, kMaxThreads) - 1;
  workers_.reserve(size_t(n_workers));
  for (int i = 0; i < n_workers; ++i) workers_.emplace_back([this, i] { worker_loop(i + 1); });
}

ThreadPool::~ThreadPool() {
  stopping_.store(true, std::memory_order_relaxed);
  generation_.fetch_add(uint64_t(1) << kThreadBits, std::memory_order_release);
  wake();
  for (auto& worker : workers_) worker.join();
}

void ThreadPool::run(int n_threads, const std::function<void(int, int)>& fn) {
  const int n_used = std::clamp(n_threads, 1, size());
  job_ = &fn;
  job_threads_ = n_used;
  if (n_used == 1) {
    fn(0, 1);
    return;
  }
  pending_.store(n_used - 1, std::memory_order_relaxed);
  const uint64_t count = (generation_.load(std::memory_order_relaxed) >> kThreadBits) + 1;
  generation_.store((count << kThreadBits) | uint64_t(n_used), std::memory_order_release);
  wake();
  fn(0, n_used);
  for (int left = pending_.load(std::memory_order_acquire); left > 0; left = pending_.load(std::memory_order_acquire))
    wait_for_change(pending_, left);
}

void ThreadPool::barrier() {
  if (job_threads_ == 1) return;
  const uint32_t phase = barrier_phase_.load(std::memory_order_acquire);
  if (arrived_.fetch_add(1, std::memory_order_acq_rel) == job_threads_ - 1) {
    arrived_.store(0, std::memory_order_relaxed);
    barrier_phase_.fetch_add(1, std::memory_order_release);
    wake();
    return;
  }
  wait_for_change(barrier_phase_, phase);
}

void ThreadPool::parallel_for(int64_t n, int n_threads, const std::function<void(int64_t, int64_t)>& fn) {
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
    wait_for_change(generation_, seen);
    seen = generation_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_relaxed)) return;
    const int n_used = int(seen & kMaxThreads);
    if (index >= n_used) continue;  // not needed for this job
    (*job_)(index, n_used);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) wake();
  }
}

}  // namespace vocira_infer
