// What every operation of this library runs on: a thread pool, how many of
// its threads to use, and scratch that is reused from call to call (sized
// once by the model that owns it, grown only when a call needs more).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vocira/infer/thread_pool.hpp"

namespace vocira_infer {

// Packed panels and converted operands of the float GEMM.
struct GemmScratch {
  std::vector<float> packed;
  std::vector<float> converted;
  std::vector<float> weights;
};

// One thread's working space inside a parallel operation.
struct ThreadScratch {
  std::vector<float> scores;
  GemmScratch gemm;
};

class Compute {
 public:
  explicit Compute(int n_threads);

  ThreadPool& pool() { return *pool_; }
  int n_threads() const { return n_threads_; }
  // Uses n threads from now on; the pool grows if it has fewer.
  void set_threads(int n);

  // Query rows per attention tile.
  static constexpr int64_t kAttentionRows = 32;
  // Room for attention over n_keys keys, one query tile per thread.
  void reserve_attention(int64_t n_keys, int64_t head_dim);

  std::vector<uint8_t> converted;  // activations in a weight's product format
  std::vector<float> scores;       // attention scores of all heads of one query row
  GemmScratch gemm;
  std::vector<ThreadScratch> threads;  // one per pool thread

 private:
  void reserve(ThreadScratch& t) const;

  std::unique_ptr<ThreadPool> pool_;
  int n_threads_ = 1;
  int64_t reserved_keys_ = 0, reserved_head_dim_ = 0;
};

}  // namespace vocira_infer
