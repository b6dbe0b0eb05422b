// The product of quantised weight rows with activations, shared by every
// block format: activations converted once into the format the weight's dot
// product reads, then tiles of weight rows spread over the threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vocira/infer/dtype.hpp"
#include "vocira/infer/tensor.hpp"
#include "vocira/infer/thread_pool.hpp"

namespace vocira_infer {

void row_product(const Tensor& w, const TypeTraits& wt, const TypeTraits& xt, size_t x_row,
                 const float* x, int64_t n_rows_x, float* y, ThreadPool& pool, int n_threads,
                 std::vector<uint8_t>& converted);

}  // namespace vocira_infer
