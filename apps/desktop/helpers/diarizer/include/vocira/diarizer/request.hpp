// The one request a helper run serves: read from standard input as a JSON
// object, decoded into typed fields, then checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vocira/core/result.hpp"
#include "vocira/diarizer/helper_error.hpp"

namespace vocira_diarizer {

// A key that is absent and a key whose value is null are both "not given".
struct Request {
  std::string audio_path;
  std::optional<std::int64_t> sample_rate;
  std::optional<std::int64_t> min_speakers;
  std::optional<std::int64_t> max_speakers;
  std::string model_dir;
  std::optional<float> cluster_threshold;
  std::optional<std::int64_t> min_cluster_size;
  std::optional<std::int64_t> fixed_speakers;
  std::optional<float> min_active_ratio;
  std::optional<bool> exclusive_reconciliation;
  std::optional<double> clip_start_seconds;
  std::optional<double> clip_end_seconds;
};

// Largest request text read; a request is a few hundred bytes.
inline constexpr std::size_t kMaxRequestBytes = 1 << 20;

// Parses the whole input. Fails with "could not parse the request" (not JSON,
// a required key missing, a wrong type, a fraction where an integer belongs,
// a number out of range) or "unknown request option" (not an object, or a key
// outside the twelve).
vocira_core::Result<Request, HelperError> parse_request(std::string_view text);

// The value checks, in their fixed order; the first failure is returned.
vocira_core::Result<void, HelperError> validate_request(const Request& request);

// The path checks that follow validation: absolute paths, then existence.
vocira_core::Result<void, HelperError> check_request_paths(const Request& request);

}  // namespace vocira_diarizer
