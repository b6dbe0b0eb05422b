/*
 * Models feature frames in two ways: full-covariance statistics that tell whether two sets sound
 * alike, and diagonal mixtures that score single frames. FrameStats keeps a count, sums and
 * products, so sets merge by addition, and delta_bic compares the log-determinants of two sets
 * with that of their union. DiagonalMixture does all its fitting in the constructor, after which
 * log_likelihood just reads the result.
 */
#include "gaussian.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vocira_diarizer::engine {
namespace {

// Added to the diagonal so that a set with few frames, whose covariance is singular, still has a
// finite log-determinant.
constexpr double kRidge = 1e-3;
constexpr double kVarianceFloor = 1e-2;

// log-determinant of the covariance of `count` frames with the given sums
// (lower triangle of the scatter), plus the ridge, by Cholesky.
double covariance_log_det(int d, double count, const double* sum, const double* scatter) {
  // Kept between calls to save an allocation, one per thread; assign clears what the last call
  // left.
  thread_local std::vector<double> a;
  a.assign(static_cast<std::size_t>(d) * d, 0.0);
  for (int i = 0; i < d; ++i) {
    for (int j = 0; j <= i; ++j) {
      // Mean of the products minus the product of the means. The count must be above 0, which both
      // callers check first.
      double cov = scatter[static_cast<std::size_t>(i) * d + j] / count - (sum[i] / count) * (sum[j] / count);
      a[static_cast<std::size_t>(i) * d + j] = cov + (i == j ? kRidge : 0.0);
    }
  }
  double result = 0;
  for (int j = 0; j < d; ++j) {
    double* row_j = a.data() + static_cast<std::size_t>(j) * d;
    double diag = row_j[j];
    for (int k = 0; k < j; ++k) diag -= row_j[k] * row_j[k];
    diag = std::max(diag, 1e-12);
    double root = std::sqrt(diag);
    row_j[j] = root;
    // The determinant is the product of these pivots, so their logarithms add up to the result.
    // The floor above stops rounding from yielding a pivot of zero or below.
    result += std::log(diag);
    for (int i = j + 1; i < d; ++i) {
      double* row_i = a.data() + static_cast<std::size_t>(i) * d;
      double v = row_i[j];
      for (int k = 0; k < j; ++k) v -= row_i[k] * row_j[k];
      row_i[j] = v / root;
    }
  }
  return result;
}

double log_sum_exp(const std::vector<double>& values) {
  // Taking out the largest value first keeps exp from underflowing to zero everywhere: -1000 and
  // -1000 give -1000 + log 2, about -999.3. The list must not be empty.
  double top = *std::max_element(values.begin(), values.end());
  if (!std::isfinite(top)) return top;
  double sum = 0;
  for (double v : values) sum += std::exp(v - top);
  return top + std::log(sum);
}

}  // namespace

FrameStats::FrameStats(int dims)
    : dims_(dims), sum_(dims, 0.0), scatter_(static_cast<std::size_t>(dims) * dims, 0.0) {}

void FrameStats::add(const float* frame) {
  cached_ = false;
  count_ += 1;
  for (int i = 0; i < dims_; ++i) {
    sum_[i] += frame[i];
    double* row = scatter_.data() + static_cast<std::size_t>(i) * dims_;
    // Only the lower triangle is filled, which is all that covariance_log_det reads; the products
    // are formed in double to limit rounding in long sums.
    for (int j = 0; j <= i; ++j) row[j] += static_cast<double>(frame[i]) * frame[j];
  }
}

void FrameStats::merge(const FrameStats& other) {
  cached_ = false;
  count_ += other.count_;
  for (std::size_t i = 0; i < sum_.size(); ++i) sum_[i] += other.sum_[i];
  for (std::size_t i = 0; i < scatter_.size(); ++i) scatter_[i] += other.scatter_[i];
}

double FrameStats::log_det() const {
  if (count_ <= 0) return 0;
  // The cache is written from a const method without a lock, so two threads must not call this on
  // the same object at once. Any new method that changes the sums has to clear cached_.
  if (!cached_) {
    cached_log_det_ = covariance_log_det(dims_, count_, sum_.data(), scatter_.data());
    cached_ = true;
  }
  return cached_log_det_;
}

double FrameStats::log_det_of_union(const FrameStats& a, double weight_a, const FrameStats& b, double weight_b) {
  thread_local std::vector<double> sum, scatter;
  sum.resize(a.sum_.size());
  scatter.resize(a.scatter_.size());
  // Scaling sums, products and count by one weight leaves a set's mean and covariance as they were
  // and changes just its share in the union. Both sets need the same dimensions.
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] = weight_a * a.sum_[i] + weight_b * b.sum_[i];
  for (std::size_t i = 0; i < scatter.size(); ++i) scatter[i] = weight_a * a.scatter_[i] + weight_b * b.scatter_[i];
  double count = weight_a * a.count_ + weight_b * b.count_;
  if (count <= 0) return 0;
  return covariance_log_det(a.dims_, count, sum.data(), scatter.data());
}

double delta_bic(const FrameStats& a, const FrameStats& b, double lambda, double max_count) {
  const double na = std::min(a.count(), max_count), nb = std::min(b.count(), max_count);
  const double n = na + nb;
  const double d = a.dims();
  // Free values of one Gaussian, mean plus symmetric covariance: 19 dimensions give 19 + 190 =
  // 209.
  const double parameters = d + d * (d + 1) / 2;
  // A set of 3000 frames capped at 1500 gets weight 0.5; an empty set gets 0 instead of a division
  // by zero.
  auto weight = [](double capped, double count) { return count > 0 ? capped / count : 0.0; };
  const double union_log_det = FrameStats::log_det_of_union(a, weight(na, a.count()), b, weight(nb, b.count()));
  // The first part is the fit lost by sharing one model, the second the saving from having fewer
  // parameters. With lambda 1 and 350 frames the saving is about 612, so a smaller loss makes the
  // result negative.
  return 0.5 * (n * union_log_det - na * a.log_det() - nb * b.log_det()) - lambda * 0.5 * parameters * std::log(n);
}

DiagonalMixture::DiagonalMixture(const float* frames, int dims, const std::vector<int>& rows,
                                 int components)
    : dims_(dims) {
  const int n = static_cast<int>(rows.size());
  // Few rows get few components, so each has data to fit: with 19 dimensions, 175 rows allow 3 and
  // 532 are needed for 8.
  components_ = std::max(1, std::min(components, n / (4 * dims) + 1));
  const int m = components_;
  log_weight_.assign(m, -std::log(static_cast<double>(m)));
  mean_.assign(static_cast<std::size_t>(m) * dims, 0.0);
  precision_.assign(static_cast<std::size_t>(m) * dims, 1.0);
  log_norm_.assign(m, 0.0);
  // Without rows the model keeps placeholder values whose scores mean nothing, so callers have to
  // test for an empty row list themselves, as resegment and find_overlaps do.
  if (n == 0) return;

  // Start from evenly spaced frames and the pooled variance.
  std::vector<double> mean(dims, 0.0), var(dims, 0.0);
  for (int r : rows) {
    const float* x = frames + static_cast<std::size_t>(r) * dims;
    for (int i = 0; i < dims; ++i) mean[i] += x[i];
  }
  for (int i = 0; i < dims; ++i) mean[i] /= n;
  for (int r : rows) {
    const float* x = frames + static_cast<std::size_t>(r) * dims;
    for (int i = 0; i < dims; ++i) var[i] += (x[i] - mean[i]) * (x[i] - mean[i]);
  }
  for (int c = 0; c < m; ++c) {
    // Picks the middle of each of m equal stretches: 175 rows and 3 components give positions 29,
    // 87 and 145. The choice is not random, so equal input gives equal models.
    const float* x = frames + static_cast<std::size_t>(rows[(static_cast<long>(c) * n) / m + (n / m) / 2]) * dims;
    for (int i = 0; i < dims; ++i) {
      mean_[static_cast<std::size_t>(c) * dims + i] = m == 1 ? mean[i] : x[i];
      precision_[static_cast<std::size_t>(c) * dims + i] = 1.0 / std::max(var[i] / n, kVarianceFloor);
    }
  }
  // Caches the part of each log-density that does not depend on the frame. It must run again
  // whenever the precisions change, or scores would mix old and new values.
  auto refresh_norms = [&] {
    for (int c = 0; c < m; ++c) {
      double s = -0.5 * dims * std::log(2 * std::numbers::pi);
      for (int i = 0; i < dims; ++i) s += 0.5 * std::log(precision_[static_cast<std::size_t>(c) * dims + i]);
      log_norm_[c] = s;
    }
  };
  refresh_norms();

  // A single component already has its exact mean and variance, so it needs no rounds.
  const int rounds = m == 1 ? 0 : 6;
  std::vector<double> post(m);
  std::vector<double> acc_n(m), acc_x(static_cast<std::size_t>(m) * dims), acc_xx(static_cast<std::size_t>(m) * dims);
  for (int round = 0; round < rounds; ++round) {
    std::fill(acc_n.begin(), acc_n.end(), 0.0);
    std::fill(acc_x.begin(), acc_x.end(), 0.0);
    std::fill(acc_xx.begin(), acc_xx.end(), 0.0);
    for (int r : rows) {
      const float* x = frames + static_cast<std::size_t>(r) * dims;
      for (int c = 0; c < m; ++c) {
        double s = log_weight_[c] + log_norm_[c];
        const double* mu = mean_.data() + static_cast<std::size_t>(c) * dims;
        const double* p = precision_.data() + static_cast<std::size_t>(c) * dims;
        for (int i = 0; i < dims; ++i) s -= 0.5 * (x[i] - mu[i]) * (x[i] - mu[i]) * p[i];
        post[c] = s;
      }
      double total = log_sum_exp(post);
      for (int c = 0; c < m; ++c) {
        // The share of this frame that component c accounts for; over all components the shares
        // add up to 1.
        double g = std::exp(post[c] - total);
        acc_n[c] += g;
        double* ax = acc_x.data() + static_cast<std::size_t>(c) * dims;
        double* axx = acc_xx.data() + static_cast<std::size_t>(c) * dims;
        for (int i = 0; i < dims; ++i) {
          ax[i] += g * x[i];
          axx[i] += g * x[i] * x[i];
        }
      }
    }
    for (int c = 0; c < m; ++c) {
      double count = acc_n[c];
      if (count < 1e-3) continue;  // an empty component keeps its old values
      log_weight_[c] = std::log(count / n);
      for (int i = 0; i < dims; ++i) {
        double mu = acc_x[static_cast<std::size_t>(c) * dims + i] / count;
        // Rounding can push this difference slightly below zero, and the floor keeps the precision
        // positive and bounded.
        double v = acc_xx[static_cast<std::size_t>(c) * dims + i] / count - mu * mu;
        mean_[static_cast<std::size_t>(c) * dims + i] = mu;
        precision_[static_cast<std::size_t>(c) * dims + i] = 1.0 / std::max(v, kVarianceFloor);
      }
    }
    refresh_norms();
  }
}

double DiagonalMixture::log_likelihood(const float* x) const {
  double top = -std::numeric_limits<double>::infinity();
  // A fixed array avoids an allocation for every scored frame. Components past the 64th would be
  // left out of the score.
  double parts[64];
  const int m = std::min(components_, 64);
  for (int c = 0; c < m; ++c) {
    double s = log_weight_[c] + log_norm_[c];
    const double* mu = mean_.data() + static_cast<std::size_t>(c) * dims_;
    const double* p = precision_.data() + static_cast<std::size_t>(c) * dims_;
    for (int i = 0; i < dims_; ++i) s -= 0.5 * (x[i] - mu[i]) * (x[i] - mu[i]) * p[i];
    parts[c] = s;
    top = std::max(top, s);
  }
  double sum = 0;
  // Same scaling by the largest term as in log_sum_exp, done here without a vector.
  for (int c = 0; c < m; ++c) sum += std::exp(parts[c] - top);
  return top + std::log(sum);
}

}  // namespace vocira_diarizer::engine
