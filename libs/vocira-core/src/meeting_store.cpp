#include "vocira/core/meeting_store.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "vocira/core/atomic_file.hpp"

namespace vocira_core::meeting {
namespace fs = std::filesystem;

namespace {

constexpr unsigned kMeetingFileMode = 0600;
// Far above any real meeting; a larger file is not a meeting we wrote.
constexpr std::uint64_t kMaxMeetingFileBytes = 256ull << 20;
constexpr std::string_view kQuitBeforeFinished = "Vocira quit before this meeting finished processing.";

// The text after the last dot of a file name, when that dot is not its
// first character; case is kept, so "x.JSON" is not "json".
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<std::uint64_t> parse_id(std::string_view digits) {
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A folder listing read once, in the order the system gives.
class Listing {
 public:
  explicit Listing(const fs::path& dir) : handle_(::opendir(dir.c_str()), &::closedir) {}
  bool is_open() const { return handle_ != nullptr; }
  // Next entry name other than "." and "..", or none at the end.
  std::optional<std::string> next() {
    while (const dirent* entry = ::readdir(handle_.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") return std::string(name);
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<DIR, int (*)(DIR*)> handle_;
};

std::optional<Meeting> read_meeting(const fs::path& path) {
  auto bytes = read_file(path, kMaxMeetingFileBytes);
  if (!bytes) return std::nullopt;
  auto meeting = read_meeting_file(*bytes);
  if (!meeting) return std::nullopt;
  return std::move(*meeting);
}

// unlink rather than fs::remove: a folder named like a recording must not go.
Status remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return Err(os_error_text(errno));
  return {};
}

Status remove_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(os_error_text(errno));
  return {};
}

}  // namespace

MeetingStore::MeetingStore(fs::path dir) : dir_(std::move(dir)) {}

fs::path MeetingStore::audio_path(std::uint64_t id) const { return dir_ / (std::to_string(id) + ".wav"); }

std::vector<Meeting> MeetingStore::list() const {
  std::vector<Meeting> meetings;
  Listing listing(dir_);
  if (!listing.is_open()) return meetings;
  while (const auto name = listing.next()) {
    if (extension_of(*name) != "json") continue;
    if (auto meeting = read_meeting(dir_ / *name)) meetings.push_back(std::move(*meeting));
  }
  std::stable_sort(meetings.begin(), meetings.end(),
                   [](const Meeting& a, const Meeting& b) { return a.started_ms > b.started_ms; });
  return meetings;
}

std::optional<Meeting> MeetingStore::load(std::uint64_t id) const {
  return read_meeting(dir_ / (std::to_string(id) + ".json"));
}

Status MeetingStore::save(const Meeting& meeting) {
  auto guard = write_lock_.lock();
  return save_locked(meeting);
}

Status MeetingStore::save_locked(const Meeting& meeting) {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return Err(os_error_text(ec.value()));
  auto bytes = write_meeting_file(meeting);
  if (!bytes) return Err(std::move(bytes.error()));
  return write_file_atomically(dir_ / (std::to_string(meeting.id) + ".json"), *bytes, kMeetingFileMode);
}

Status MeetingStore::remove(std::uint64_t id) {
  auto guard = write_lock_.lock();
  const std::string stem = std::to_string(id);
  if (Status s = remove_if_present(dir_ / (stem + ".json")); !s) return s;
  return remove_if_present(dir_ / (stem + ".wav"));
}

SweepCounts MeetingStore::sweep() {
  auto guard = write_lock_.lock();
  SweepCounts counts;
  // Opened before the meetings are read, and walked once afterwards.
  Listing listing(dir_);
  if (!listing.is_open()) return counts;

  // Later files in list order win for a repeated id.
  std::map<std::uint64_t, Meeting> by_id;
  for (auto& meeting : list()) by_id.insert_or_assign(meeting.id, std::move(meeting));

  for (auto& [id, meeting] : by_id) {
    if (!is_unfinished(meeting.status)) continue;
    meeting.status = MeetingStatus::Failed;
    meeting.error = std::string(kQuitBeforeFinished);
    // Still recording when the app quit: the partial recording is not kept.
    if (!meeting.audio_path && remove_file(audio_path(id))) ++counts.audio_removed;
    if (save_locked(meeting)) ++counts.failed;
  }

  while (const auto name = listing.next()) {
    const fs::path path = dir_ / *name;
    const auto extension = extension_of(*name);
    bool remove = false;
    if (extension == "tmp") {
      remove = true;
    } else if (extension == "wav") {
      const std::string_view stem = std::string_view(*name).substr(0, name->size() - 4);
      const auto id = parse_id(stem);
      const auto owner = id ? by_id.find(*id) : by_id.end();
      const bool claimed = owner != by_id.end() && owner->second.audio_path && *owner->second.audio_path == path;
      remove = !claimed;
    }
    if (remove && remove_file(path)) ++counts.audio_removed;
  }
  return counts;
}

}  // namespace vocira_core::meeting
