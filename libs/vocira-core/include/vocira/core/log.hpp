// One logger per module target ("vocira_core::settings", "vocira_stt", ...).
//
// Which lines are written is decided by a filter read from the environment
// variable VOCIRA_LOG at first use, default "warn,vocira=info": comma-separated
// directives, each either a bare level (the default for every target) or
// "target-prefix=level". The longest prefix that matches a target decides.
// Levels: off, error, warn, info, debug, trace. A VOCIRA_LOG that is not
// understood (see filter_understood) is replaced by the default, and the first
// logger made says so once. Lines go to standard output:
//   [2026-01-02T03:04:05.678Z INFO  vocira_core::settings] message
//
//   vocira_core::log::logger("vocira_core::settings")->warn("settings unreadable, using defaults: {}", e);
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace vocira_core::log {

inline constexpr std::string_view kDefaultFilter = "warn,vocira=info";

// Whether every directive of `spec` is a level, or a prefix of this program's
// targets (which all begin with "vocira") alone or with "=level".
bool filter_understood(std::string_view spec);

// Reads the filter now, says once when VOCIRA_LOG was not understood, and
// takes the lines of the base library's log (without it, all three happen
// when the first logger is made). Programs call it first thing.
void setup();

// The logger of a target; the same object for the same target.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Replaces the filter (same syntax as VOCIRA_LOG) for every logger.
void set_filter(std::string_view spec);

// The level the filter `spec` gives `target`; pure, for tests and tools.
spdlog::level::level_enum level_for(std::string_view spec, std::string_view target);

struct Line {
  spdlog::level::level_enum level;
  std::string target;
  std::string message;
};

namespace detail {
struct CaptureBuffer;
}

// Records every line logged while it lives, at every level and whatever the
// filter says (what reaches standard output is unchanged). Captures may nest.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Line> lines() const;
  // The messages logged under `target` at `level`, in order.
  std::vector<std::string> messages(std::string_view target, spdlog::level::level_enum level) const;

 private:
  std::shared_ptr<detail::CaptureBuffer> impl_;
};

}  // namespace vocira_core::log
