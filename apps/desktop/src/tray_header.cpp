/*
 * Formats the tray header as lines of text: a title, the time dictation saved today, today's
 * totals and a row of bars, one per day. lines puts them together and takes the last day as today,
 * so days must run from oldest to newest and the letters from weekday_letters in the same order.
 * No state is kept between calls.
 */
#include "vocira/desktop/tray_header.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "vocira/core/unicode.hpp"

namespace vocira_desktop_lib::tray_header {

using vocira_core::history::DayActivity;

namespace {

constexpr double kTypingWordsPerMinute = 40.0;
constexpr double kBarMaxHeight = 34.0;
constexpr double kBarMinHeight = 3.0;
// Eighths of a character cell, lowest first.
constexpr std::array<std::string_view, 8> kBlocks = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one with six
    // left and one with three left, giving 1,234,567.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

// Compares typing time with speaking time: 400 words take 600,000 ms to type, so with 120,000 ms
// of audio 480,000 ms are saved, shown as 8 min. Speaking slower than typing counts as zero.
Saved time_saved(const DayActivity& today) {
  const double typing_ms = static_cast<double>(today.words) / kTypingWordsPerMinute * 60'000.0;
  const double saved_ms = std::floor(std::max(0.0, typing_ms - static_cast<double>(today.audio_ms)));
  // Rounding makes 30 seconds count as 1 min, so the seconds form covers 0 to 30.
  const auto minutes = static_cast<std::uint64_t>(std::round(saved_ms / 60'000.0));
  if (minutes == 0) return {std::to_string(static_cast<std::uint64_t>(std::round(saved_ms / 1000.0))), "sec"};
  if (minutes < 60) return {std::to_string(minutes), "min"};
  const std::uint64_t hours = minutes / 60;
  const std::uint64_t rest = minutes % 60;
  // 125 minutes give "2:05" hrs, 60 give "1" hr and 120 give "2" hrs.
  if (rest != 0) return {fmt::format("{}:{:02}", hours, rest), "hrs"};
  return {std::to_string(hours), minutes < 120 ? "hr" : "hrs"};
}

std::string saved_line(const DayActivity& today) {
  const Saved saved = time_saved(today);
  return fmt::format("{} {} saved", saved.value, saved.unit);
}

std::string totals_line(const DayActivity& today) {
  return fmt::format("{} {} · {} {}", grouped(today.words), today.words == 1 ? "word" : "words",
                     grouped(today.dictations), today.dictations == 1 ? "dictation" : "dictations");
}

std::string bars_line(std::span<const DayActivity> days, std::span<const std::string> letters) {
  // Starts at 1 so that a span of empty days does not divide by zero.
  std::uint64_t busiest = 1;
  for (const auto& day : days) busiest = std::max(busiest, day.words);
  std::string out;
  for (std::size_t i = 0; i < days.size(); ++i) {
    const double height = std::max(kBarMinHeight, static_cast<double>(days[i].words) /
                                                      static_cast<double>(busiest) * kBarMaxHeight);
    // An empty day has height 3 of 34, about 0.7 eighths, which rounds up to the lowest block.
    // Half the busiest day gives 17 of 34, the fourth block. The clamp below keeps the index
    // inside the table.
    const auto eighths = static_cast<long>(std::ceil(height / kBarMaxHeight * 8.0));
    if (!out.empty()) out += "  ";
    if (i < letters.size()) out += letters[i];
    out += kBlocks[static_cast<std::size_t>(std::clamp(eighths, 1L, 8L) - 1)];
  }
  return out;
}

std::vector<std::string> weekday_letters(std::size_t count, std::chrono::system_clock::time_point now) {
  const std::time_t now_t = std::chrono::system_clock::to_time_t(now);
  std::tm today{};
  localtime_r(&now_t, &today);
  std::vector<std::string> letters;
  letters.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::tm day = today;
    // With count 7 this steps back 6 days for the first entry and 0 for the last. A day of zero or
    // less is fine, as mktime carries it into the month before.
    day.tm_mday -= static_cast<int>(count - 1 - i);
    day.tm_hour = 12;  // clear of daylight-saving jumps
    // Lets mktime work out daylight saving for that day instead of reusing today's flag.
    day.tm_isdst = -1;
    std::mktime(&day);
    char name[64] = {};
    std::strftime(name, sizeof name, "%a", &day);
    const std::string_view text(name);
    std::string letter;
    if (!text.empty()) {
      // Takes a whole code point, since the weekday name follows the locale and may start with a
      // multi-byte character.
      std::size_t pos = 0;
      vocira_core::unicode::append_utf8(letter, vocira_core::unicode::next_code_point(text, pos));
    }
    letters.push_back(vocira_core::unicode::to_upper(letter));
  }
  return letters;
}

std::vector<std::string> lines(std::span<const DayActivity> days, std::span<const std::string> letters) {
  const DayActivity today = days.empty() ? DayActivity{} : days.back();
  return {std::string(kTitle), saved_line(today), totals_line(today), bars_line(days, letters)};
}

}  // namespace vocira_desktop_lib::tray_header
