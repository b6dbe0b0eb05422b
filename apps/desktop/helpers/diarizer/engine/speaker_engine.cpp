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
// Windows are first clustered within chunks of 30 to 60 s of speech
// (longer on very long recordings, to bound the chunk count).
constexpr double kChunkFrames = 3000;
constexpr double kMaxChunks = 300;
// Weight of the model-size penalty of the criterion; the request's
// clusterThreshold replaces it.
constexpr double kDefaultPenalty = 1.0;
// Once speakers hold all their frames, two are merged only on stronger
// evidence, as whole speakers differ in content as well as in voice.
constexpr double kSpeakerMergeFactor = 1.75;
// The criterion weighs at most 15 s of speech of a cluster, so that the
// decisions do not depend on how long the recording is. Speakers of
// different chunks are weighed at 12 s: one voice drifts more across a long
// recording than within a chunk.
constexpr double kMaxEvidenceFrames = 1500;
constexpr double kLinkEvidenceFrames = 1200;
// A chunk speaker with less speech than this (3 s) is too little to model a
// voice on its own: it joins the nearest speaker rather than starting one.
constexpr double kMinAnchorFrames = 300;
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

// Agglomerative clustering: merges the pair whose merge costs least until
// `stop_count` clusters remain or, with `until_criterion`, until the
// cheapest merge would raise the criterion. Returns a cluster index per
// unit. Each unit keeps its nearest neighbour, so a merge rescans only the
// rows it touched.
std::vector<int> agglomerate(const std::vector<FrameStats>& units, double lambda, double max_count, int stop_count,
                             bool until_criterion) {
  const int n = static_cast<int>(units.size());
  std::vector<FrameStats> clusters = units;
  std::vector<int> owner(n);
  std::iota(owner.begin(), owner.end(), 0);
  std::vector<char> alive(n, 1);
  std::vector<double> cost(static_cast<std::size_t>(n) * n, std::numeric_limits<double>::infinity());
  auto at = [&](int i, int j) -> double& {
    return cost[static_cast<std::size_t>(std::min(i, j)) * n + std::max(i, j)];
  };
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) at(i, j) = delta_bic(clusters[i], clusters[j], lambda, max_count);
  }
  std::vector<int> nearest(n, -1);
  auto rescan = [&](int i) {
    nearest[i] = -1;
    for (int j = 0; j < n; ++j) {
      if (j != i && alive[j] && (nearest[i] < 0 || at(i, j) < at(i, nearest[i]))) nearest[i] = j;
    }
  };
  for (int i = 0; i < n; ++i) rescan(i);
  int remaining = n;
  while (remaining > std::max(1, stop_count)) {
    int bi = -1;
    for (int i = 0; i < n; ++i) {
      if (alive[i] && nearest[i] >= 0 && (bi < 0 || at(i, nearest[i]) < at(bi, nearest[bi]))) bi = i;
    }
    if (bi < 0) break;
    int bj = nearest[bi];
    if (bj < bi) std::swap(bi, bj);
    if (until_criterion && at(bi, bj) > 0) break;
    clusters[bi].merge(clusters[bj]);
    alive[bj] = 0;
    --remaining;
    for (auto& o : owner) if (o == bj) o = bi;
    for (int k = 0; k < n; ++k) {
      if (!alive[k] || k == bi) continue;
      at(bi, k) = delta_bic(clusters[std::min(bi, k)], clusters[std::max(bi, k)], lambda, max_count);
    }
    rescan(bi);
    for (int k = 0; k < n; ++k) {
      if (!alive[k] || k == bi) continue;
      if (nearest[k] == bi || nearest[k] == bj) {
        rescan(k);
      } else if (at(k, bi) < at(k, nearest[k])) {
        nearest[k] = bi;
      }
    }
  }
  return owner;
}

// Consecutive runs of windows with about equal speech, each at least
// kChunkFrames long and at most kMaxChunks in all. Returns where each run
// begins, then the window count.
std::vector<std::size_t> chunk_bounds(const std::vector<FrameStats>& window_stats) {
  double speech = 0;
  for (const auto& w : window_stats) speech += w.count();
  const double size = std::max(kChunkFrames, speech / kMaxChunks);
  const int chunks = std::max(1, static_cast<int>(speech / size));
  std::vector<std::size_t> bounds{0};
  double seen = 0;
  for (std::size_t w = 0; w < window_stats.size(); ++w) {
    if (seen >= speech * static_cast<double>(bounds.size()) / chunks && w > bounds.back()) bounds.push_back(w);
    seen += window_stats[w].count();
  }
  bounds.push_back(window_stats.size());
  return bounds;
}

// Joins the speakers of all chunks (the units) into speakers of the whole
// recording. Returns a speaker index per unit.
std::vector<int> link_units(const std::vector<FrameStats>& units, double lambda, std::optional<int> target) {
  std::vector<int> anchors;
  for (std::size_t u = 0; u < units.size(); ++u) {
    if (units[u].count() >= kMinAnchorFrames) anchors.push_back(static_cast<int>(u));
  }
  // A fixed count may need the small units as speakers of their own.
  if (target || anchors.empty() || anchors.size() == units.size()) {
    return agglomerate(units, lambda, kLinkEvidenceFrames, target.value_or(1), !target);
  }
  std::vector<FrameStats> anchor_stats;
  for (int u : anchors) anchor_stats.push_back(units[u]);
  std::vector<int> linked = agglomerate(anchor_stats, lambda, kLinkEvidenceFrames, 1, true);
  std::vector<int> owner(units.size(), -1);
  std::vector<FrameStats> speakers(units.size(), FrameStats(kCepstra));
  for (std::size_t a = 0; a < anchors.size(); ++a) {
    owner[anchors[a]] = anchors[linked[a]];
    speakers[anchors[linked[a]]].merge(units[anchors[a]]);
  }
  for (std::size_t u = 0; u < units.size(); ++u) {
    if (owner[u] >= 0) continue;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t s = 0; s < speakers.size(); ++s) {
      if (speakers[s].count() <= 0) continue;
      double cost = delta_bic(units[u], speakers[s], lambda, kLinkEvidenceFrames);
      if (cost < best) {
        best = cost;
        owner[u] = static_cast<int>(s);
      }
    }
  }
  return owner;
}

// Speakers of each chunk of the recording, then those chunk speakers joined
// across the recording. Within a minute or so of speech, windows of one
// voice gather well; over a long recording, windows with like content
// would gather before windows of like voice, and clustering time would grow
// with the cube of the length. Returns a cluster index per window.
std::vector<int> cluster_windows(const std::vector<FrameStats>& window_stats, double lambda,
                                 std::optional<int> target) {
  std::vector<std::size_t> bounds = chunk_bounds(window_stats);
  std::vector<int> unit_of(window_stats.size());
  std::vector<FrameStats> units;
  for (std::size_t c = 0; c + 1 < bounds.size(); ++c) {
    std::vector<FrameStats> chunk(window_stats.begin() + static_cast<long>(bounds[c]),
                                  window_stats.begin() + static_cast<long>(bounds[c + 1]));
    std::vector<int> local = agglomerate(chunk, lambda, kMaxEvidenceFrames, target.value_or(1), true);
    const int first = static_cast<int>(units.size());
    units.resize(units.size() + compact_labels(local), FrameStats(kCepstra));
    for (std::size_t w = 0; w < chunk.size(); ++w) {
      units[first + local[w]].merge(chunk[w]);
      unit_of[bounds[c] + w] = first + local[w];
    }
  }
  std::vector<int> joined = link_units(units, lambda, target);
  std::vector<int> owner(window_stats.size());
  for (std::size_t w = 0; w < owner.size(); ++w) owner[w] = joined[unit_of[w]];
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
      double cost = delta_bic(window_stats[w], clusters[c], lambda, kMaxEvidenceFrames);
      if (cost < best) { best = cost; target = c; }
    }
    if (target >= 0) owner[w] = target;
  }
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
        double cost = delta_bic(stats[alive[i]], stats[alive[j]], lambda, kMaxEvidenceFrames);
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
          double cost = delta_bic(stats[alive[k]], stats[alive[other]], lambda, kMaxEvidenceFrames);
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

    std::vector<Window> windows = make_windows(regions, kWindowFrames);
    std::vector<FrameStats> stats(windows.size(), FrameStats(kCepstra));
    for (std::size_t w = 0; w < windows.size(); ++w) {
      for (int t = windows[w].begin; t < windows[w].end; ++t) stats[w].add(features.frame(t));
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
      for (int t = windows[w].begin; t < windows[w].end; ++t) labels[t] = owner[w];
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
