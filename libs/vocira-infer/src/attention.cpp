#include "vocira/infer/attention.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include "dispatch.hpp"
#include "vocira/infer/f16.hpp"
#include "vocira/infer/gemm.hpp"
#include "vocira/infer/ops.hpp"

namespace vocira_infer {
namespace {

constexpr int64_t kRows = Compute::kAttentionRows;
// Fewer query rows than this take dot products instead of the GEMM, whose
// packing of the keys would cost as much as the products.
constexpr int64_t kGemmRows = 4;

struct Visible {
  const AttentionShape& shape;
  uint32_t pos0;
  int64_t n_kv;
  int64_t last(int64_t t) const { return shape.causal ? int64_t(pos0) + t : n_kv - 1; }
  int64_t first(int64_t t) const {
    if (!shape.causal || shape.window <= 0) return 0;
    return std::max<int64_t>(0, last(t) - shape.window + 1);
  }
};

// Query rows [t0, t0 + rows) of head h, float cache.
void tile_f32(const AttentionShape& shape, const Visible& vis, const float* q, int64_t q_stride, const KvView& kv,
              int64_t t0, int64_t rows, int h, float* out, int64_t out_stride, ThreadScratch& ts) {
  const int64_t hd = shape.head_dim;
  const int64_t g = h / (shape.n_head / shape.n_head_kv);
  const int64_t lo = vis.first(t0), hi = vis.last(t0 + rows - 1) + 1, width = hi - lo;
  const KernelSet& ks = kernel_set();
  if (ts.scores.size() < size_t(rows * width)) ts.scores.resize(size_t(rows * width));
  float* s = ts.scores.data();
  const float* qh = q + t0 * q_stride + h * hd;
  const float* kh = kv.k + lo * kv.k_stride + g * hd;
  const float* vh = kv.v + lo * kv.v_stride + g * hd;
  if (rows >= kGemmRows) {
    gemm_f32(rows, width, hd, qh, q_stride, kh, kv.k_stride, BLayout::NK, s, width, ts.gemm);
  } else {
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t j = 0; j < width; ++j) s[r * width + j] = ks.dot_f32(hd, qh + r * q_stride, kh + j * kv.k_stride);
  }
  constexpr float kMasked = -std::numeric_limits<float>::infinity();
  for (int64_t r = 0; r < rows; ++r) {
    float* sr = s + r * width;
    const int64_t first = vis.first(t0 + r) - lo, last = vis.last(t0 + r) - lo;
    std::fill(sr, sr + first, kMasked);
    std::fill(sr + last + 1, sr + width, kMasked);
    ops::softmax(sr, width, shape.scale);
    if (shape.round_probs_f16) round_to_f16(sr, width);
  }
  float* oh = out + t0 * out_stride + h * hd;
  if (rows >= kGemmRows) {
    gemm_f32(rows, hd, width, s, width, vh, kv.v_stride, BLayout::KN, oh, out_stride, ts.gemm);
  } else {
    for (int64_t r = 0; r < rows; ++r) {
      float* o = oh + r * out_stride;
      std::fill(o, o + hd, 0.0f);
      const float* sr = s + r * width;
      for (int64_t j = vis.first(t0 + r) - lo; j <= vis.last(t0 + r) - lo; ++j)
        ks.axpy_f32(hd, sr[j], vh + j * kv.v_stride, o);
    }
  }
}

// One query row of head h, f16 cache. The query and the probabilities are
// rounded to f16 in place, so that the keys and values meet them in the f16
// dot product, one call over all the visible positions of the head.
void row_f16(const AttentionShape& shape, const Visible& vis, const float* q, int64_t q_stride, const KvView& kv,
             int64_t t, int h, float* out, int64_t out_stride, ThreadScratch& ts) {
  const int64_t hd = shape.head_dim;
  const int64_t g = h / (shape.n_head / shape.n_head_kv);
  const int64_t lo = vis.first(t), n_vis = vis.last(t) + 1 - lo;
  const KernelSet& ks = kernel_set();
  if (ts.scores.size() < size_t(hd + n_vis)) ts.scores.resize(size_t(hd + n_vis));
  float* qh = ts.scores.data();
  float* scores = qh + hd;
  std::copy(q + t * q_stride + h * hd, q + t * q_stride + (h + 1) * hd, qh);
  ks.round_to_f16(qh, hd);
  ks.dots_f16(hd, kv.k16 + lo * kv.k_stride + g * hd, kv.k_stride, n_vis, qh, scores);
  ops::softmax(scores, n_vis, shape.scale);
  ks.round_to_f16(scores, n_vis);
  ks.dots_f16(n_vis, kv.v16 + g * hd * kv.v_stride + lo, kv.v_stride, hd, scores, out + t * out_stride + h * hd);
}

// Positions per unit of the scores step and values per unit of the output
// step of one_row_f32 (a multiple of the eight-lane axpy, so that a slice
// takes the same steps as the whole row).
constexpr int64_t kScoreChunk = 16;
constexpr int64_t kOutputSlice = 32;

// Claims units [0, n) in turn, calling fn(unit) for each.
template <typename Fn>
void claim(std::atomic<int64_t>& next, int64_t n, Fn fn) {
  for (int64_t u = next.fetch_add(1, std::memory_order_relaxed); u < n;
       u = next.fetch_add(1, std::memory_order_relaxed))
    fn(u);
}

// One query row over a float cache (a generated token): each cache row is
// read once for all the heads that share it, and the work is split over
// positions and over slices of the head, not only over heads. Three steps
// between barriers: the scores, the softmax of each head, the outputs. Every
// score, probability and output value takes the steps of tile_f32.
void one_row_f32(Compute& c, const AttentionShape& shape, const Visible& vis, const float* q, const KvView& kv,
                 float* out) {
  const int64_t hd = shape.head_dim, group = shape.n_head / shape.n_head_kv;
  const int64_t lo = vis.first(0), width = vis.last(0) + 1 - lo;
  if (c.scores.size() < size_t(shape.n_head * width)) c.scores.resize(size_t(shape.n_head * width));
  float* s = c.scores.data();
  const KernelSet& ks = kernel_set();
  const int64_t score_units = shape.n_head_kv * ((width + kScoreChunk - 1) / kScoreChunk);
  const int64_t output_units = shape.n_head_kv * ((hd + kOutputSlice - 1) / kOutputSlice);
  std::atomic<int64_t> next[3] = {0, 0, 0};
  const int64_t most = std::max({score_units, int64_t(shape.n_head), output_units});
  ThreadPool& pool = c.pool();
  pool.run(int(std::min<int64_t>(most, c.n_threads())), [&](int, int) {
    const int64_t chunks = (width + kScoreChunk - 1) / kScoreChunk;
    claim(next[0], score_units, [&](int64_t u) {
      const int64_t g = u / chunks, j0 = (u % chunks) * kScoreChunk, j1 = std::min(width, j0 + kScoreChunk);
      for (int64_t j = j0; j < j1; ++j) {
        const float* key = kv.k + (lo + j) * kv.k_stride + g * hd;
        for (int64_t h = g * group; h < (g + 1) * group; ++h) s[h * width + j] = ks.dot_f32(hd, q + h * hd, key);
      }
    });
    pool.barrier();
    claim(next[1], shape.n_head, [&](int64_t h) {
      ops::softmax(s + h * width, width, shape.scale);
      if (shape.round_probs_f16) round_to_f16(s + h * width, width);
    });
    pool.barrier();
    const int64_t slices = (hd + kOutputSlice - 1) / kOutputSlice;
    claim(next[2], output_units, [&](int64_t u) {
      const int64_t g = u / slices, c0 = (u % slices) * kOutputSlice, len = std::min(hd - c0, kOutputSlice);
      for (int64_t h = g * group; h < (g + 1) * group; ++h) std::fill(out + h * hd + c0, out + h * hd + c0 + len, 0.0f);
      for (int64_t j = 0; j < width; ++j) {
        const float* value = kv.v + (lo + j) * kv.v_stride + g * hd + c0;
        for (int64_t h = g * group; h < (g + 1) * group; ++h)
          ks.axpy_f32(len, s[h * width + j], value, out + h * hd + c0);
      }
    });
  });
}

}  // namespace

void attention(Compute& c, const AttentionShape& shape, const float* q, int64_t n_q, int64_t q_stride, uint32_t pos0,
               const KvView& kv, float* out, int64_t out_stride) {
  const Visible vis{shape, pos0, kv.n};
  const bool f16 = kv.k16 != nullptr;
  if (n_q == 1 && !f16) return one_row_f32(c, shape, vis, q, kv, out);
  const int64_t row_tiles = f16 ? n_q : (n_q + kRows - 1) / kRows;
  const int64_t jobs = row_tiles * shape.n_head;
  std::atomic<int64_t> next{0};
  c.pool().run(int(std::min<int64_t>(jobs, c.n_threads())), [&](int thread, int) {
    ThreadScratch& ts = c.threads[size_t(thread)];
    for (int64_t job = next.fetch_add(1, std::memory_order_relaxed); job < jobs;
         job = next.fetch_add(1, std::memory_order_relaxed)) {
      const int h = int(job % shape.n_head);
      const int64_t tile = job / shape.n_head;
      if (f16) {
        row_f16(shape, vis, q, q_stride, kv, tile, h, out, out_stride, ts);
      } else {
        const int64_t t0 = tile * kRows;
        tile_f32(shape, vis, q, q_stride, kv, t0, std::min(kRows, n_q - t0), h, out, out_stride, ts);
      }
    }
  });
}

}  // namespace vocira_infer
