// The activity log ("activity.json"): one entry per delivered dictation,
// folded into local calendar days for the insights and the tray totals.
//
// The list is a plain value; the application keeps it behind the
// "activity lock". The file is compact JSON: {"entries":[{...},...]}.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vocira/core/damaged_file.hpp"
#include "vocira/core/result.hpp"

namespace vocira_core::history {

struct ActivityEntry {
  std::uint64_t timestamp_ms = 0;  // Unix ms of the dictation
  std::uint32_t words = 0;         // white-space-separated words delivered
  std::uint64_t audio_ms = 0;
  bool operator==(const ActivityEntry&) const = default;
};

// Totals of one local calendar day; computed, never stored.
struct DayActivity {
  std::uint64_t words = 0;
  std::uint64_t audio_ms = 0;
  std::uint32_t dictations = 0;
  bool operator==(const DayActivity&) const = default;
};

class Activity {
 public:
  // How many entries the application keeps (the newest).
  static constexpr std::size_t kMaxEntries = 100'000;

  // As History::load: a damaged file is moved aside and its readable
  // entries kept. It does not tell a missing file from one that held nothing
  // readable.
  static Loaded<Activity> load(const std::filesystem::path& path);
  // The strict reading rules on text already read.
  static Result<Activity> parse(std::string_view text);

  // As History::save, for "activity.json".
  Status save(const std::filesystem::path& path) const;
  // The file's content: compact, keys in declaration order.
  std::string to_json() const;

  // `days` totals, oldest first, the last one being the local day of `now`.
  // Each entry goes to its local date under the time-zone offset of its own
  // instant; entries outside the range are left out.
  std::vector<DayActivity> last_days(
      std::size_t days, std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

  std::vector<ActivityEntry> entries;  // oldest first
};

}  // namespace vocira_core::history
