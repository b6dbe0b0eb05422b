// Files of the user's that could not be read whole. Before a save could
// replace such a file it is moved aside, beside the original, as
// "<name>.damaged-<UTC time>" (for example
// "settings.json.damaged-20261217T182300Z"); the newest few kept copies of
// each file stay, older ones are removed. Nothing the user wrote is
// overwritten without their knowing.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "vocira/core/result.hpp"

namespace vocira_core {

// How many kept copies of one file stay.
inline constexpr std::size_t kKeptDamagedCopies = 5;

// A file that could not be read whole, and where it went.
struct DamagedFile {
  std::filesystem::path original;
  std::string reason;                       // why it could not be read
  std::optional<std::filesystem::path> kept;  // none when it could not be moved
  std::string move_error;                   // why it could not be moved, when it could not

  // The sentence the user is shown, naming the kept copy.
  std::string user_text() const;
  bool operator==(const DamagedFile&) const = default;
};

// A loaded record and, when its file was damaged, what was done with it.
template <typename T>
struct Loaded {
  T value;
  std::optional<DamagedFile> damaged;
};

// The items of a list file left out because they could not be read; the
// others are kept.
struct Skipped {
  std::size_t count = 0;
  std::size_t first_position = 0;  // 0-based position in the file's list
  std::string first_error;

  void add(std::size_t position, std::string error);
  // "2 items left out; the first, item 3: missing field \"id\"".
  std::string text() const;
};

// The kept name of `path` for a copy made at `when`.
std::filesystem::path damaged_copy_path(const std::filesystem::path& path, std::chrono::system_clock::time_point when);

// Moves the file at `path` aside under its kept name (a number is added when
// that name is taken), then removes all but the newest kKeptDamagedCopies
// kept copies of the file. Logs where it went (target "vocira_core::files").
// The result always names the original and the reason; `kept` is set when
// the move succeeded.
DamagedFile keep_damaged_file(const std::filesystem::path& path, std::string reason,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// True when `path` names a regular file (links not followed): only such a
// file is ever moved aside.
bool is_regular_file_here(const std::filesystem::path& path);

}  // namespace vocira_core
