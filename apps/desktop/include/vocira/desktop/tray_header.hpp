// Today's statistics at the top of the tray menu. Indicator menus carry no
// custom views, so the header is a few disabled text rows: a title, the time
// dictation saved today, today's totals, and the last seven days as one row
// of block-character bars under their weekday letters.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "vocira/core/activity.hpp"

namespace vocira_desktop_lib::tray_header {

inline constexpr std::string_view kTitle = "Today";

// Time saved today: typing at 40 words a minute, less the time spoken.
struct Saved {
  std::string value;  // "8", "1:05"
  std::string unit;   // "sec", "min", "hr", "hrs"
};
Saved time_saved(const vocira_core::history::DayActivity& today);

// "{value} {unit} saved".
std::string saved_line(const vocira_core::history::DayActivity& today);

// "12,345 words · 1 dictation".
std::string totals_line(const vocira_core::history::DayActivity& today);

// One bar per day, oldest first: a block character whose height follows the
// day's words against the busiest day, never lower than the lowest block.
// `letters` are the weekday letters of the same days; each bar follows its
// letter ("M▂ T█ ..."). Both spans hold the same number of days.
std::string bars_line(std::span<const vocira_core::history::DayActivity> days, std::span<const std::string> letters);

// The weekday letters of the `count` local days ending on the day of `now`,
// oldest first, from the locale's abbreviated weekday names (first letter).
std::vector<std::string> weekday_letters(std::size_t count, std::chrono::system_clock::time_point now);

// The header's text rows, in order: title, saved, totals, bars. `days` is
// the seven days' activity, oldest first; empty counts as no activity.
std::vector<std::string> lines(std::span<const vocira_core::history::DayActivity> days,
                               std::span<const std::string> letters);

}  // namespace vocira_desktop_lib::tray_header
