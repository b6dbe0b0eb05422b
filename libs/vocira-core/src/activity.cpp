/*
 * Turns a list of activity entries into JSON and back, and sums it into totals per local calendar
 * day. Both ways of reading pass read_entry to the shared record list code together with the
 * `entries` member to fill. Saving serialises that member under the same keys and replaces the
 * file atomically. The daily totals work only on the entries in memory: each timestamp becomes a
 * day number, and its distance from today selects the slot.
 */
#include "vocira/core/activity.hpp"

#include <time.h>

#include <limits>
#include <optional>

#include "record_list.hpp"
#include "vocira/core/atomic_file.hpp"
#include "vocira/core/json.hpp"

namespace vocira_core::history {
namespace {

using json::Json;

Result<ActivityEntry> read_entry(const Json& value) {
  if (!value.is_object()) return Err("expected an object, found " + json::describe(value));
  auto timestamp = json::required_u64(value, "timestampMs");
  if (!timestamp) return Err(timestamp.error());
  auto words = json::required_u32(value, "words");
  if (!words) return Err(words.error());
  auto audio = json::required_u64(value, "audioMs");
  if (!audio) return Err(audio.error());
  return ActivityEntry{*timestamp, *words, *audio};
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Counting years from March puts the leap day last, so one formula covers the month lengths. For
  // 1970-01-01 the year becomes 1969, giving era 4, yoe 369, doy 306 and doe 135080, and 4 *
  // 146097 + 135080 - 719468 is 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<std::uint64_t>(year - era * 400);
  const std::uint64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The local calendar day (as a day count) of an instant, with the time-zone
// offset in force at that instant; none when the calendar cannot hold it.
std::optional<std::int64_t> local_day(std::int64_t unix_ms) {
  // Rounds towards the past, also before the epoch.
  std::int64_t seconds = unix_ms / 1000;
  // Division truncates toward zero, so -1 ms gives 0 seconds with remainder -1; the step down
  // makes it second -1, still on the day before the epoch in UTC.
  if (unix_ms % 1000 < 0) --seconds;
  const auto t = static_cast<time_t>(seconds);
  tm local{};
  if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
  return days_from_civil(static_cast<std::int64_t>(local.tm_year) + 1900, static_cast<unsigned>(local.tm_mon + 1),
                         static_cast<unsigned>(local.tm_mday));
}

template <typename T>
void saturating_add(T& total, T value) {
  // Compares with the room left, since total + value could already have wrapped by the time it was
  // checked.
  total = value > std::numeric_limits<T>::max() - total ? std::numeric_limits<T>::max() : total + value;
}

}  // namespace

Result<Activity> Activity::parse(std::string_view text) {
  return record_list::parse(text, "entries", &read_entry, &Activity::entries);
}

Loaded<Activity> Activity::load(const std::filesystem::path& path) {
  return record_list::load(path, "entries", &read_entry, &Activity::entries);
}

std::string Activity::to_json() const {
  Json list = Json::array();
  for (const auto& entry : entries) {
    Json object = Json::object();
    object["timestampMs"] = entry.timestamp_ms;
    object["words"] = entry.words;
    object["audioMs"] = entry.audio_ms;
    list.push_back(std::move(object));
  }
  Json file = Json::object();
  file["entries"] = std::move(list);
  return json::dump_compact(file);
}

Status Activity::save(const std::filesystem::path& path) const {
  const std::string text = to_json();
  // Checked before writing, so a refused save leaves the existing file as it was.
  if (text.size() > kDefaultReadLimit) return Err(too_large_text(text.size(), kDefaultReadLimit));
  return write_file_atomically(path, text);
}

// Counts calendar days, not spans of 24 hours: at 00:01 an entry from 23:59 is already one day
// old. The result has `days` slots even when no entry falls into them.
std::vector<DayActivity> Activity::last_days(std::size_t days, std::chrono::system_clock::time_point now) const {
  std::vector<DayActivity> totals(days);
  if (days == 0) return totals;
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::optional<std::int64_t> today = local_day(static_cast<std::int64_t>(now_ms));
  if (!today) return totals;
  for (const auto& entry : entries) {
    // The stored value is read as signed, as the clock would have produced it.
    const std::optional<std::int64_t> day = local_day(static_cast<std::int64_t>(entry.timestamp_ms));
    // Later days must go before the subtraction below, whose negative result would turn into a
    // huge unsigned number.
    if (!day || *day > *today) continue;
    const auto days_ago = static_cast<std::uint64_t>(*today - *day);
    if (days_ago >= days) continue;
    // Oldest day first, today last: with days = 7, today is index 6 and six days ago is index 0.
    DayActivity& total = totals[days - 1 - days_ago];
    saturating_add<std::uint64_t>(total.words, entry.words);
    saturating_add<std::uint64_t>(total.audio_ms, entry.audio_ms);
    saturating_add<std::uint32_t>(total.dictations, 1);
  }
  return totals;
}

}  // namespace vocira_core::history
