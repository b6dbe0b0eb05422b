// Multi-head attention of query rows over a key/value cache, the one
// attention every model uses: scores of each query with the keys it may
// see, softmax, weighted sum of the values. Work is split by head and by
// tiles of query rows, so the scores of one tile are all that is held at
// once, never the whole score matrix of a long prompt.
#pragma once

#include <cstdint>

#include "vocira/infer/compute.hpp"

namespace vocira_infer {

// The cache, in one of two storage forms:
//  - float: keys and values as rows, position j of head g at
//    k[j * k_stride + g * head_dim] (same for v);
//  - f16:   keys as f16 rows (k16, k_stride) and values transposed, channel
//    c of head g at v16[(g * head_dim + c) * v_stride + j]. Queries and
//    probabilities are rounded to f16 and the products run in f16 dots,
//    as the reference speech runtime computes them.
struct KvView {
  const float* k = nullptr;
  const float* v = nullptr;
  const uint16_t* k16 = nullptr;
  const uint16_t* v16 = nullptr;
  int64_t k_stride = 0;
  int64_t v_stride = 0;
  int64_t n = 0;  // positions held
};

struct AttentionShape {
  int n_head = 1;
  int n_head_kv = 1;  // query heads share a key/value head in groups of n_head / n_head_kv
  int head_dim = 0;
  float scale = 1.0f;            // applied to the scores before the softmax
  bool causal = false;           // query row t sits at position pos0 + t and sees keys up to it
  int64_t window = 0;            // with causal: sees only the last `window` positions (0: all)
  bool round_probs_f16 = false;  // float form: probabilities rounded to f16 before the sum
};

// out[t][h * head_dim + c] for t < n_q; q is [n_q][q_stride] with head h at
// h * head_dim; out rows are out_stride apart. Without `causal` every query
// sees all kv.n positions.
void attention(Compute& c, const AttentionShape& shape, const float* q, int64_t n_q, int64_t q_stride, uint32_t pos0,
               const KvView& kv, float* out, int64_t out_stride);

}  // namespace vocira_infer
