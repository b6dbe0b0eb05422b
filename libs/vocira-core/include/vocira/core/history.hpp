// The dictation history ("history.json") and the wall clock it is keyed by.
//
// The list is a plain value; the application keeps it behind the
// "history lock" and saves after every change. The file is compact JSON:
// {"items":[{...},...]} with the item keys in declaration order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocira/core/damaged_file.hpp"
#include "vocira/core/result.hpp"

namespace vocira_core::history {

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_ms();

struct HistoryItem {
  std::uint64_t id = 0;            // wall-clock ms when delivered
  std::uint64_t timestamp_ms = 0;  // read right after `id`
  std::string text;                // delivered text, no trailing white space
  std::string raw_text;            // trimmed engine transcript before clean-up
  std::optional<std::string> app_name;
  std::string engine;  // "local:<model id>" or "vocira-cloud"
  std::uint64_t audio_ms = 0;
  std::uint64_t processing_ms = 0;
  // False when the paste did not land and the text is kept here only. The
  // file holds "pasted":false for those items alone; older readers skip it.
  bool pasted = true;
  bool operator==(const HistoryItem&) const = default;
};

class History {
 public:
  static constexpr std::size_t kMaxItems = 500;

  // Never fails. A missing file gives an empty history. A file that exists
  // but cannot be read whole is moved aside before anything can save over
  // it, and the result says where it went: when only some items are damaged
  // the others are kept; otherwise the history is empty.
  static Loaded<History> load(const std::filesystem::path& path);
  // The strict reading rules on text already read: any damaged item is an
  // error, which says what is wrong.
  static Result<History> parse(std::string_view text);

  // Puts the item first and cuts the list to kMaxItems. A longer list read
  // from a file is kept whole until then.
  void push(HistoryItem item);
  // Removes every item with this id; true when any was removed.
  bool remove(std::uint64_t id);
  void clear() { items.clear(); }

  // Writes the file atomically (parent folders created, default mode). A
  // list too large for load to read back is refused and nothing is written.
  // The error is the file system's text.
  Status save(const std::filesystem::path& path) const;
  // The file's content: compact, keys in declaration order.
  std::string to_json() const;

  std::vector<HistoryItem> items;  // newest first
};

}  // namespace vocira_core::history
