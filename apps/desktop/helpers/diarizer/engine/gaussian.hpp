// Gaussian models of feature frames: full-covariance statistics for
// comparing stretches of speech, and diagonal mixtures for scoring frames.
#pragma once

#include <vector>

namespace vocira_diarizer::engine {

// Sufficient statistics of a set of frames, enough to fit one Gaussian with
// full covariance and to merge sets without revisiting the frames.
class FrameStats {
 public:
  explicit FrameStats(int dims = 0);
  void add(const float* frame);
  void merge(const FrameStats& other);
  double count() const { return count_; }
  int dims() const { return dims_; }
  // log-determinant of the fitted covariance (with a small ridge); kept
  // until the statistics change.
  double log_det() const;
  // The same for the union of two sets, each counted with the given weight
  // (1 keeps its frames as they are), without building it.
  static double log_det_of_union(const FrameStats& a, double weight_a, const FrameStats& b, double weight_b);

 private:
  int dims_;
  double count_ = 0;
  mutable double cached_log_det_ = 0;
  mutable bool cached_ = false;
  std::vector<double> sum_;
  std::vector<double> scatter_;  // dims x dims
};

// Change in the Bayesian information criterion when two sets are modelled
// by one Gaussian instead of two, scaled by the penalty weight `lambda`:
// negative means one model explains both sets better.
// A set of more than `max_count` frames counts as `max_count` frames of the
// same mean and covariance. One Gaussian never fits a voice exactly: what
// it misses grows with the frames while the penalty grows with their
// logarithm, so without a cap two halves of one long-speaking voice would
// look like two speakers, and longer recordings would find more speakers.
double delta_bic(const FrameStats& a, const FrameStats& b, double lambda, double max_count);

// A mixture of diagonal Gaussians fitted with a few rounds of EM.
class DiagonalMixture {
 public:
  // `frames` points to rows of `dims` floats; `rows` lists the rows to fit.
  DiagonalMixture(const float* frames, int dims, const std::vector<int>& rows, int components);
  double log_likelihood(const float* frame) const;

 private:
  int dims_;
  int components_ = 0;
  std::vector<double> log_weight_;
  std::vector<double> mean_;       // components x dims
  std::vector<double> precision_;  // components x dims
  std::vector<double> log_norm_;   // per component
};

}  // namespace vocira_diarizer::engine
