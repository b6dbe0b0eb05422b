// Feeds arbitrary bytes to the history and activity readers. What one of
// them accepts must write back to text that it reads as the same list.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vocira/core/activity.hpp"
#include "vocira/core/history.hpp"

using vocira_core::history::Activity;
using vocira_core::history::History;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto history = History::parse(text)) {
    auto again = History::parse(history->to_json());
    if (!again || again->items != history->items) std::abort();
  }
  if (auto activity = Activity::parse(text)) {
    auto again = Activity::parse(activity->to_json());
    if (!again || again->entries != activity->entries) std::abort();
    (void)activity->last_days(7);
  }
  return 0;
}
