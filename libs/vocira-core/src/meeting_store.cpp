#include "vocira/core/meeting_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "vocira/core/atomic_file.hpp"

namespace vocira_core::meeting {
namespace fs = std::filesystem;

namespace {

constexpr unsigned kMeetingFileMode = 0600;
// Far above any real meeting; a larger file is not a meeting we wrote.
constexpr std::uint64_t kMaxMeetingFileBytes = 256ull << 20;
constexpr std::string_view kQuitBeforeFinished = "Vocira quit before this meeting finished processing.";
constexpr std::string_view kQuitWhileRecording = "Vocira quit while this meeting was being recorded.";
constexpr const char* kRecoveredError = "Vocira could not read this meeting's file. It was kept as {}.";
constexpr std::string_view kRecoveredNotKeptError = "Vocira could not read this meeting's file.";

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

// The recording a stored path names, in this folder: a relative path is
// read against the folder, and an absolute one (written by earlier
// versions) that names the meeting's own recording is taken to mean the one
// here, wherever the folder was then.
fs::path resolve_audio_path(const fs::path& dir, std::uint64_t id, const fs::path& stored) {
  if (stored.is_relative()) return dir / stored;
  if (stored.filename() == std::to_string(id) + ".wav") return dir / stored.filename();
  return stored;
}

Result<Meeting> read_meeting(const fs::path& dir, const fs::path& path) {
  auto bytes = read_file(path, kMaxMeetingFileBytes);
  if (!bytes) return Err(std::move(bytes.error()));
  auto meeting = read_meeting_file(*bytes);
  if (!meeting) return Err(std::move(meeting.error()));
  if (meeting->audio_path) meeting->audio_path = resolve_audio_path(dir, meeting->id, *meeting->audio_path);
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

// The stand-in for a meeting file the reader refused, pointing to the kept
// copy and to the recording when there is one.
Meeting recovered_meeting(std::uint64_t id, const DamagedFile& damaged, bool has_recording) {
  Meeting meeting = new_meeting(id);
  meeting.status = MeetingStatus::Failed;
  meeting.error = damaged.kept ? fmt::format(kRecoveredError, damaged.kept->filename().string())
                               : std::string(kRecoveredNotKeptError);
  if (has_recording) meeting.audio_path = fs::path(std::to_string(id) + ".wav");
  return meeting;
}

// Overwrites an existing file without a staging file: the last resort of a
// save on a full disk, since a small file takes no new blocks for bytes of
// about its own length.
Status overwrite_in_place(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Err(os_error_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return Err(os_error_text(error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return Err(os_error_text(error));
  }
  if (::close(fd) != 0) return Err(os_error_text(errno));
  return {};
}

// False only when nothing at all is at `path`; a file that cannot be looked
// at counts as there.
bool anything_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

MeetingStore::MeetingStore(fs::path dir) : dir_(std::move(dir)) {}

fs::path MeetingStore::audio_path(std::uint64_t id) const { return dir_ / (std::to_string(id) + ".wav"); }

std::optional<Meeting> MeetingStore::unsaved(std::uint64_t id) const {
  std::lock_guard lock(unsaved_lock_);
  const auto found = unsaved_.find(id);
  if (found == unsaved_.end()) return std::nullopt;
  return found->second;
}

std::vector<Meeting> MeetingStore::list() const {
  std::vector<Meeting> meetings;
  Listing listing(dir_);
  if (!listing.is_open()) return meetings;
  while (const auto name = listing.next()) {
    if (extension_of(*name) != "json") continue;
    if (auto meeting = read_meeting(dir_, dir_ / *name)) {
      if (auto newer = unsaved(meeting->id)) *meeting = std::move(*newer);
      meetings.push_back(std::move(*meeting));
    }
  }
  std::stable_sort(meetings.begin(), meetings.end(),
                   [](const Meeting& a, const Meeting& b) { return a.started_ms > b.started_ms; });
  return meetings;
}

std::optional<Meeting> MeetingStore::load(std::uint64_t id) const {
  if (auto newer = unsaved(id)) return newer;
  auto meeting = read_meeting(dir_, dir_ / (std::to_string(id) + ".json"));
  if (!meeting) return std::nullopt;
  return std::move(*meeting);
}

Status MeetingStore::save(const Meeting& meeting) {
  auto guard = write_lock_.lock();
  return save_locked(meeting);
}

Status MeetingStore::save_locked(const Meeting& meeting) {
  // A recording in this folder is stored by its name alone, so the folder
  // can move with its files.
  Meeting stored = meeting;
  if (stored.audio_path && stored.audio_path->lexically_normal().parent_path() == dir_.lexically_normal()) {
    stored.audio_path = stored.audio_path->filename();
  }
  auto bytes = write_meeting_file(stored);
  if (!bytes) return Err(std::move(bytes.error()));
  if (bytes->size() > kMaxMeetingFileBytes) return Err(too_large_text(bytes->size(), kMaxMeetingFileBytes));
  const fs::path path = dir_ / (std::to_string(meeting.id) + ".json");
  Status written = create_private_dir(dir_);
  if (written) written = write_file_atomically(path, *bytes, kMeetingFileMode);
  if (!written && is_regular_file_here(path) && overwrite_in_place(path, *bytes)) written = {};
  std::lock_guard lock(unsaved_lock_);
  if (written) {
    unsaved_.erase(meeting.id);
  } else {
    unsaved_.insert_or_assign(meeting.id, meeting);
  }
  return written;
}

Status MeetingStore::remove(std::uint64_t id) {
  auto guard = write_lock_.lock();
  {
    std::lock_guard lock(unsaved_lock_);
    unsaved_.erase(id);
  }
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

  // Every meeting file by id; later files in list order win for a repeated
  // id. One the reader refuses (cut off, or written by a newer version) is
  // kept aside and replaced by a failed meeting that lists it.
  std::map<std::uint64_t, Meeting> by_id;
  for (auto& meeting : list()) by_id.insert_or_assign(meeting.id, std::move(meeting));
  {
    Listing files(dir_);
    while (const auto name = files.next()) {
      if (extension_of(*name) != "json") continue;
      const auto id = parse_id(std::string_view(*name).substr(0, name->size() - 5));
      if (!id) continue;
      const fs::path path = dir_ / *name;
      auto read = read_meeting(dir_, path);
      if (read || !is_regular_file_here(path)) continue;
      DamagedFile damaged = keep_damaged_file(path, std::move(read.error()));
      Meeting recovered = recovered_meeting(*id, damaged, is_regular_file_here(audio_path(*id)));
      counts.damaged.push_back(std::move(damaged));
      // Not kept aside: the original stays in place and nothing replaces it.
      if (!counts.damaged.back().kept) continue;
      if (Status saved = save_locked(recovered); !saved) continue;
      by_id.insert_or_assign(*id, std::move(recovered));
    }
  }

  for (auto& [id, meeting] : by_id) {
    if (!is_unfinished(meeting.status)) continue;
    meeting.error = std::string(meeting.status == MeetingStatus::Recording ? kQuitWhileRecording : kQuitBeforeFinished);
    meeting.status = MeetingStatus::Failed;
    // Cut off while recording: what reached the disk is kept for "Try again".
    if (!meeting.audio_path && is_regular_file_here(audio_path(id))) meeting.audio_path = audio_path(id);
    if (save_locked(meeting)) ++counts.failed;
  }

  // A recording stays while a file of its meeting is there, whatever that
  // file holds.
  while (const auto name = listing.next()) {
    const fs::path path = dir_ / *name;
    const auto extension = extension_of(*name);
    bool remove = false;
    if (extension == "tmp") {
      remove = true;
    } else if (extension == "wav") {
      const auto id = parse_id(std::string_view(*name).substr(0, name->size() - 4));
      remove = !id || !anything_at(dir_ / (std::to_string(*id) + ".json"));
    }
    if (remove && remove_file(path)) ++counts.audio_removed;
  }
  return counts;
}

}  // namespace vocira_core::meeting
