/*
 * Sizes the worker pool and the per-thread scratch buffers, and replaces the pool only with a
 * larger one.
 */
#include "vocira/infer/compute.hpp"

#include <algorithm>

namespace vocira_infer {

Compute::Compute(int n_threads) { set_threads(n_threads); }

void Compute::set_threads(int n) {
  n_threads_ = std::max(1, n);
  // Going from 8 threads down to 4 keeps the larger pool and lowers just n_threads_.
  if (!pool_ || pool_->size() < n_threads_) pool_ = std::make_unique<ThreadPool>(n_threads_);
  const size_t had = threads.size();
  if (had < size_t(pool_->size())) {
    threads.resize(size_t(pool_->size()));
    // Entries that were already there keep their reservation, so only the added ones need it.
    for (size_t i = had; i < threads.size(); ++i) reserve(threads[i]);
  }
}

void Compute::reserve_attention(int64_t n_keys, int64_t head_dim) {
  reserved_keys_ = std::max(reserved_keys_, n_keys);
  reserved_head_dim_ = std::max(reserved_head_dim_, head_dim);
  for (ThreadScratch& t : threads) reserve(t);
}

void Compute::reserve(ThreadScratch& t) const {
  t.scores.reserve(size_t(std::max(kAttentionRows * reserved_keys_, reserved_keys_ + reserved_head_dim_)));
  t.gemm.packed.reserve(size_t((reserved_keys_ + 16) * reserved_head_dim_));
}

}  // namespace vocira_infer
