#include "speaker_engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "features.hpp"
#include "gaussian.hpp"
#include "speech_detector.hpp"

namespace vocira_diarizer::engine {
namespace {

// Clustering starts from windows of 1.75 s of speech: long enough for a
// full-covariance model, short enough for most turns.
constexpr int kWindowFrames = 175;
constexpr long kMaxWindows = 600;
// Weight of the model-size penalty of the criterion; the request's
// clusterThreshold replaces it.
constexpr double kDefaultPenalty = 1.0;
// Once speakers hold all their frames, two are merged only on stronger
// evidence, as whole speakers differ in content as well as in voice.
constexpr double kSpeakerMergeFactor = 1.75;
// Cost of a change of speaker between frames, in log-likelihood units.
constexpr double kSwitchCost = 30.0;
constexpr int kMixtureComponents = 8;
constexpr int kMaxRefinements = 8;
// The automatic count never exceeds the largest count a request may fix.
constexpr int kMaxAutomaticSpeakers = 32;
// Overlap search (without exclusive reconciliation): mean log-likelihoods
// over 0.3 s spans, within this margin per frame, for at least 0.3 s.
constexpr int kOverlapSpan = 31;
constexpr double kOverlapMargin = 0.1;
constexpr int kMinOverlapFrames = 30;

// A stretch of speech frames that is clustered as one unit.
struct Window {
  int begin = 0;
  int end = 0;
};

void standardise(Features& features, const std::vector<Region>& regions) {
  std::vector<double> mean(kCepstra, 0.0), var(kCepstra, 0.0);
  double n = 0;
  for (const auto& r : regions) {
    for (int t = r.begin; t < r.end; ++t) {
      const float* x = features.frame(t);
      for (int i = 0; i < kCepstra; ++i) mean[i] += x[i];
      n += 1;
    }
  }
  if (n == 0) return;
  for (auto& m : mean) m /= n;
  for (const auto& r : regions) {
    for (int t = r.begin; t < r.end; ++t) {
      const float* x = features.frame(t);
      for (int i = 0; i < kCepstra; ++i) var[i] += (x[i] - mean[i]) * (x[i] - mean[i]);
    }
  }
  for (int t = 0; t < features.frames; ++t) {
    float* x = features.cepstra.data() + static_cast<std::size_t>(t) * kCepstra;
    for (int i = 0; i < kCepstra; ++i) {
      x[i] = static_cast<float>((x[i] - mean[i]) / std::sqrt(std::max(var[i] / n, 1e-6)));
    }
  }
}

std::vector<Window> make_windows(const std::vector<Region>& regions, int length) {
  std::vector<Window> windows;
  for (const auto& r : regions) {
    int frames = r.end - r.begin;
    int pieces = std::max(1, static_cast<int>(std::lround(static_cast<double>(frames) / length)));
    for (int p = 0; p < pieces; ++p) {
      windows.push_back({r.begin + frames * p / pieces, r.begin + frames * (p + 1) / pieces});
    }
  }
  return windows;
}

// Windows grow on long recordings so that clustering, quadratic in memory
// and cubic in time in the number of windows, stays bounded.
int window_length(const std::vector<Region>& regions) {
  long speech = 0;
  for (const auto& r : regions) speech += r.end - r.begin;
  return std::max<int>(kWindowFrames, static_cast<int>(speech / kMaxWindows));
}

// Agglomerative clustering of windows. Merges the pair whose merge costs
// least until the cheapest merge would raise the criterion (automatic count)
// or until `target` clusters remain. Returns a cluster index per window.
std::vector<int> cluster_windows(const std::vector<FrameStats>& window_stats, double lambda,
                                 std::optional<int> target) {
  const int n = static_cast<int>(window_stats.size());
  std::vector<FrameStats> clusters = window_stats;
  std::vector<int> owner(n);
  std::iota(owner.begin(), owner.end(), 0);
  std::vector<char> alive(n, 1);
  std::vector<double> cost(static_cast<std::size_t>(n) * n, std::numeric_limits<double>::infinity());
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) cost[static_cast<std::size_t>(i) * n + j] = delta_bic(clusters[i], clusters[j], lambda);
  }
  int remaining = n;
  while (remaining > 1) {
    double best = std::numeric_limits<double>::infinity();
    int bi = -1, bj = -1;
    for (int i = 0; i < n; ++i) {
      if (!alive[i]) continue;
      for (int j = i + 1; j < n; ++j) {
        if (alive[j] && cost[static_cast<std::size_t>(i) * n + j] < best) {
          best = cost[static_cast<std::size_t>(i) * n + j];
          bi = i;
          bj = j;
        }
      }
    }
    if (bi < 0) break;
    if (target ? remaining <= *target : best > 0) break;
    clusters[bi].merge(clusters[bj]);
    alive[bj] = 0;
    --remaining;
    for (auto& o : owner) if (o == bj) o = bi;
    for (int k = 0; k < n; ++k) {
      if (!alive[k] || k == bi) continue;
      double c = delta_bic(clusters[std::min(bi, k)], clusters[std::max(bi, k)], lambda);
      cost[static_cast<std::size_t>(std::min(bi, k)) * n + std::max(bi, k)] = c;
    }
  }
  return owner;
}

// Windows of clusters with fewer than `min_size` windows join the nearest
// cluster that is large enough; when none is, the largest cluster stays.
void fold_small_clusters(const std::vector<FrameStats>& window_stats, std::vector<int>& owner, int min_size,
                         double lambda) {
  const int n = static_cast<int>(owner.size());
  std::vector<int> size(n, 0);
  for (int o : owner) ++size[o];
  std::vector<FrameStats> clusters(n, FrameStats(window_stats.empty() ? 0 : window_stats[0].dims()));
  for (int w = 0; w < n; ++w) clusters[owner[w]].merge(window_stats[w]);
  int largest = static_cast<int>(std::max_element(size.begin(), size.end()) - size.begin());
  min_size = std::min(min_size, size[largest]);
  for (int w = 0; w < n; ++w) {
    if (size[owner[w]] >= min_size) continue;
    double best = std::numeric_limits<double>::infinity();
    int target = -1;
    for (int c = 0; c < n; ++c) {
      if (size[c] < min_size) continue;
      double cost = delta_bic(window_stats[w], clusters[c], lambda);
      if (cost < best) { best = cost; target = c; }
    }
    if (target >= 0) owner[w] = target;
  }
}

// Renumbers labels 0, 1, ... in order of first appearance; -1 stays.
int compact_labels(std::vector<int>& labels) {
  std::vector<std::pair<int, int>> map;
  for (auto& l : labels) {
    if (l < 0) continue;
    auto it = std::find_if(map.begin(), map.end(), [&](auto& p) { return p.first == l; });
    if (it == map.end()) {
      map.emplace_back(l, static_cast<int>(map.size()));
      l = static_cast<int>(map.size()) - 1;
    } else {
      l = it->second;
    }
  }
  return static_cast<int>(map.size());
}

// Frame-level labels by Viterbi over each region, one state per speaker,
// with a fixed cost for every change of speaker.
void resegment(const Features& features, const std::vector<Region>& regions, std::vector<int>& labels,
               int speakers, double switch_cost, int components) {
  std::vector<std::vector<int>> rows(speakers);
  for (int t = 0; t < features.frames; ++t) {
    if (labels[t] >= 0) rows[labels[t]].push_back(t);
  }
  std::vector<DiagonalMixture> models;
  for (int s = 0; s < speakers; ++s) models.emplace_back(features.cepstra.data(), kCepstra, rows[s], components);
  std::vector<double> score(speakers), next(speakers);
  for (const auto& r : regions) {
    int length = r.end - r.begin;
    std::vector<int> back(static_cast<std::size_t>(length) * speakers);
    for (int t = 0; t < length; ++t) {
      const float* x = features.frame(r.begin + t);
      int best_prev = 0;
      for (int s = 1; s < speakers; ++s) if (score[s] > score[best_prev]) best_prev = s;
      for (int s = 0; s < speakers; ++s) {
        double ll = rows[s].empty() ? -1e30 : models[s].log_likelihood(x);
        if (t == 0) {
          next[s] = ll;
          back[static_cast<std::size_t>(t) * speakers + s] = s;
          continue;
        }
        double stay = score[s];
        double move = score[best_prev] - switch_cost;
        if (best_prev != s && move > stay) {
          next[s] = move + ll;
          back[static_cast<std::size_t>(t) * speakers + s] = best_prev;
        } else {
          next[s] = stay + ll;
          back[static_cast<std::size_t>(t) * speakers + s] = s;
        }
      }
      std::swap(score, next);
    }
    int s = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
    for (int t = length - 1; t >= 0; --t) {
      labels[r.begin + t] = s;
      s = back[static_cast<std::size_t>(t) * speakers + s];
    }
  }
}

// Once speakers hold all their frames, merges the pairs that the criterion
// (or the fixed count, or the smallest share) says are one speaker, closest
// pair first. Returns the number of speakers left.
int merge_speakers(const Features& features, std::vector<int>& labels, int speakers, const EngineOptions& options,
                   double lambda) {
  std::vector<FrameStats> stats(speakers, FrameStats(kCepstra));
  std::vector<int> owner(speakers);
  std::iota(owner.begin(), owner.end(), 0);
  int total = 0;
  for (int t = 0; t < features.frames; ++t) {
    if (labels[t] < 0) continue;
    stats[labels[t]].add(features.frame(t));
    ++total;
  }
  const double min_share = options.min_active_ratio.value_or(0.0f);
  std::vector<int> alive(speakers);
  std::iota(alive.begin(), alive.end(), 0);
  while (alive.size() > 1) {
    double best = std::numeric_limits<double>::infinity();
    std::size_t keep = 0, drop = 0;
    for (std::size_t i = 0; i < alive.size(); ++i) {
      for (std::size_t j = i + 1; j < alive.size(); ++j) {
        double cost = delta_bic(stats[alive[i]], stats[alive[j]], lambda);
        if (cost < best) { best = cost; keep = i; drop = j; }
      }
    }
    bool merge;
    if (options.speakers) {
      merge = static_cast<int>(alive.size()) > *options.speakers;
    } else {
      merge = best <= 0 || static_cast<int>(alive.size()) > kMaxAutomaticSpeakers;
      // A speaker with too small a share joins the speaker nearest to it.
      for (std::size_t k = 0; k < alive.size() && !merge; ++k) {
        if (stats[alive[k]].count() >= min_share * total) continue;
        double nearest = std::numeric_limits<double>::infinity();
        for (std::size_t other = 0; other < alive.size(); ++other) {
          if (other == k) continue;
          double cost = delta_bic(stats[alive[k]], stats[alive[other]], lambda);
          if (cost < nearest) { nearest = cost; keep = other; drop = k; }
        }
        merge = true;
      }
    }
    if (!merge) break;
    stats[alive[keep]].merge(stats[alive[drop]]);
    for (auto& o : owner) if (o == alive[drop]) o = alive[keep];
    alive.erase(alive.begin() + static_cast<long>(drop));
  }
  for (auto& l : labels) if (l >= 0) l = owner[l];
  return static_cast<int>(alive.size());
}

// Without exclusive reconciliation a stretch may also carry a second
// speaker: where, over a short span, the runner-up speaker's model explains
// the frames almost as well as the chosen one's.
void find_overlaps(const Features& features, const std::vector<Region>& regions, const std::vector<int>& labels,
                   int speakers, std::vector<int>& second) {
  std::vector<std::vector<int>> rows(speakers);
  for (int t = 0; t < features.frames; ++t) {
    if (labels[t] >= 0) rows[labels[t]].push_back(t);
  }
  std::vector<DiagonalMixture> models;
  for (int k = 0; k < speakers; ++k) models.emplace_back(features.cepstra.data(), kCepstra, rows[k], kMixtureComponents);
  for (const auto& r : regions) {
    const int length = r.end - r.begin;
    std::vector<double> ll(static_cast<std::size_t>(length) * speakers);
    for (int t = 0; t < length; ++t) {
      for (int k = 0; k < speakers; ++k) {
        ll[static_cast<std::size_t>(t) * speakers + k] =
            rows[k].empty() ? -1e30 : models[k].log_likelihood(features.frame(r.begin + t));
      }
    }
    std::vector<int> candidate(length, -1);
    for (int t = 0; t < length; ++t) {
      int from = std::max(0, t - kOverlapSpan / 2), to = std::min(length, t + kOverlapSpan / 2 + 1);
      int own = labels[r.begin + t];
      double best_other = -std::numeric_limits<double>::infinity();
      int other = -1;
      std::vector<double> mean(speakers, 0.0);
      for (int u = from; u < to; ++u) {
        for (int k = 0; k < speakers; ++k) mean[k] += ll[static_cast<std::size_t>(u) * speakers + k] / (to - from);
      }
      for (int k = 0; k < speakers; ++k) {
        if (k != own && mean[k] > best_other) { best_other = mean[k]; other = k; }
      }
      if (other >= 0 && mean[own] - best_other < kOverlapMargin) candidate[t] = other;
    }
    // Only stretches long enough to be speech count.
    for (int t = 0; t < length;) {
      int begin = t;
      while (t < length && candidate[t] == candidate[begin]) ++t;
      if (candidate[begin] >= 0 && t - begin >= kMinOverlapFrames) {
        for (int u = begin; u < t; ++u) second[r.begin + u] = candidate[begin];
      }
    }
  }
}

class SpeakerEngine final : public Engine {
 public:
  vocira_core::Status load_models() override { return {}; }

  vocira_core::Result<std::vector<EngineSegment>> diarize(std::span<const float> samples,
                                                          const EngineOptions& options,
                                                          const std::function<void(double)>& progress) override {
    Features features = compute_features(samples);
    progress(0.2);
    std::vector<Region> regions = detect_speech(features.level_db);
    if (regions.empty()) {
      progress(1.0);
      return std::vector<EngineSegment>{};
    }
    standardise(features, regions);

    std::vector<Window> windows = make_windows(regions, window_length(regions));
    // Many short pauses still make many windows; neighbours then share a
    // clustering unit (re-segmentation separates them again where needed).
    const std::size_t group = (windows.size() + kMaxWindows - 1) / kMaxWindows;
    std::vector<FrameStats> stats((windows.size() + group - 1) / group, FrameStats(kCepstra));
    for (std::size_t w = 0; w < windows.size(); ++w) {
      for (int t = windows[w].begin; t < windows[w].end; ++t) stats[w / group].add(features.frame(t));
    }
    progress(0.3);
    double lambda = options.cluster_threshold.value_or(kDefaultPenalty);
    std::vector<int> owner = cluster_windows(stats, lambda, options.speakers);
    if (!options.speakers && options.min_cluster_size) {
      fold_small_clusters(stats, owner, *options.min_cluster_size, lambda);
    }
    progress(0.6);

    std::vector<int> labels(features.frames, -1);
    for (std::size_t w = 0; w < windows.size(); ++w) {
      for (int t = windows[w].begin; t < windows[w].end; ++t) labels[t] = owner[w / group];
    }
    int speakers = compact_labels(labels);
    const double speaker_lambda = lambda * kSpeakerMergeFactor;
    for (int round = 0; round < kMaxRefinements && speakers > 1; ++round) {
      resegment(features, regions, labels, speakers, kSwitchCost, kMixtureComponents);
      speakers = compact_labels(labels);
      progress(std::min(0.95, 0.6 + 0.05 * (round + 1)));
      if (merge_speakers(features, labels, speakers, options, speaker_lambda) == speakers) break;
      speakers = compact_labels(labels);
    }
    std::vector<int> second(features.frames, -1);
    if (!options.exclusive_reconciliation && speakers > 1) find_overlaps(features, regions, labels, speakers, second);

    std::vector<EngineSegment> segments;
    for (const auto& r : regions) {
      int t = r.begin;
      while (t < r.end) {
        int begin = t;
        while (t < r.end && labels[t] == labels[begin] && second[t] == second[begin]) ++t;
        double start = begin / kFramesPerSecond;
        double end = (t - 1) / kFramesPerSecond + kFrameLength / static_cast<double>(kSampleRate);
        EngineSegment segment{start, end, {labels[begin]}};
        if (second[begin] >= 0) segment.speakers.push_back(second[begin]);
        segments.push_back(std::move(segment));
      }
    }
    progress(1.0);
    return segments;
  }
};

}  // namespace

std::unique_ptr<Engine> make_speaker_engine(const std::filesystem::path&) {
  return std::make_unique<SpeakerEngine>();
}

}  // namespace vocira_diarizer::engine
