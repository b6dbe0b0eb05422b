#include "vocira/core/damaged_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <cerrno>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "vocira/core/atomic_file.hpp"
#include "vocira/core/log.hpp"

namespace vocira_core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = ".damaged-";
constexpr int kMaxNameTries = 100;

auto files_log() { return log::logger("vocira_core::files"); }

// Renames without replacing whatever holds the new name.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link cannot replace either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) return errno;
  return 0;
}

void remove_old_copies(const fs::path& original) {
  const std::string prefix = original.filename().string() + std::string(kMarker);
  std::vector<fs::path> copies;
  std::error_code ec;
  for (fs::directory_iterator it(original.parent_path().empty() ? fs::path(".") : original.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && is_regular_file_here(it->path())) copies.push_back(it->path());
  }
  if (copies.size() <= kKeptDamagedCopies) return;
  // The time stamp, then the number added when a name was taken (none first).
  const auto order = [&prefix](const fs::path& copy) {
    const std::string rest = copy.filename().string().substr(prefix.size());
    const std::size_t dash = rest.find('-');
    const std::string stamp = rest.substr(0, dash);
    int number = 0;
    if (dash != std::string::npos) number = std::atoi(rest.c_str() + dash + 1);
    return std::make_pair(stamp, number);
  };
  std::sort(copies.begin(), copies.end(), [&order](const fs::path& a, const fs::path& b) { return order(a) < order(b); });
  for (std::size_t i = 0; i + kKeptDamagedCopies < copies.size(); ++i) {
    // unlink rather than fs::remove: a folder with a kept name must not go.
    if (::unlink(copies[i].c_str()) != 0) {
      files_log()->warn("could not remove an old kept copy: {} file={}", os_error_text(errno), copies[i].string());
    }
  }
}

}  // namespace

std::string DamagedFile::user_text() const {
  const std::string name = original.filename().string();
  if (kept) return fmt::format("Vocira could not read {}. The file was kept as {}.", name, kept->string());
  return fmt::format("Vocira could not read {}, and could not keep it aside: {}.", name, move_error);
}

void Skipped::add(std::size_t position, std::string error) {
  if (count++ == 0) {
    first_position = position;
    first_error = std::move(error);
  }
}

std::string Skipped::text() const {
  return fmt::format("{} {} left out; the first, item {}: {}", count, count == 1 ? "item" : "items",
                     first_position + 1, first_error);
}

fs::path damaged_copy_path(const fs::path& path, std::chrono::system_clock::time_point when) {
  const time_t seconds = std::chrono::system_clock::to_time_t(when);
  tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  fs::path kept = path;
  kept += std::string(kMarker) + stamp;
  return kept;
}

bool is_regular_file_here(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

DamagedFile keep_damaged_file(const fs::path& path, std::string reason, std::chrono::system_clock::time_point now) {
  DamagedFile damaged{path, std::move(reason), std::nullopt, {}};
  const fs::path base = damaged_copy_path(path, now);
  int error = EEXIST;
  for (int attempt = 1; attempt <= kMaxNameTries && error == EEXIST; ++attempt) {
    fs::path candidate = base;
    if (attempt > 1) candidate += "-" + std::to_string(attempt);
    error = rename_no_replace(path, candidate);
    if (error == 0) damaged.kept = candidate;
  }
  if (!damaged.kept) {
    damaged.move_error = os_error_text(error);
    files_log()->error("could not keep an unreadable file aside: {} file={} reason={}", damaged.move_error,
                       path.string(), damaged.reason);
    return damaged;
  }
  files_log()->warn("kept an unreadable file aside: {} file={} kept={}", damaged.reason, path.string(),
                    damaged.kept->string());
  remove_old_copies(path);
  return damaged;
}

}  // namespace vocira_core
