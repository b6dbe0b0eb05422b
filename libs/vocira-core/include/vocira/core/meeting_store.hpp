// The meetings folder: one JSON file per meeting ("{id}.json", the id in
// decimal), the meeting's recording "{id}.wav" beside it, the staging file
// "{id}.json.tmp" during a save, and kept copies of meeting files that could
// not be read ("{id}.json.damaged-<UTC time>").
//
// No cache: every call goes to the disk, except for a meeting whose last
// save failed (a full disk): reads give that one from memory until a save
// succeeds, so the program never shows an older state than it reached.
// Saves, deletes and the sweep of one store are serialised, so two saves of
// the same meeting from different threads cannot mix their bytes; readers
// need no lock because a save replaces the file by a rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "vocira/core/damaged_file.hpp"
#include "vocira/core/meeting.hpp"
#include "vocira/core/named_lock.hpp"
#include "vocira/core/result.hpp"

namespace vocira_core::meeting {

struct SweepCounts {
  std::uint64_t failed = 0;         // unfinished meetings marked failed and saved
  std::uint64_t audio_removed = 0;  // recordings and staging files removed
  std::vector<DamagedFile> damaged;  // meeting files the reader refused, kept aside
  bool operator==(const SweepCounts&) const = default;
};

class MeetingStore {
 public:
  // The folder need not exist; reads then see no meetings and save creates it.
  explicit MeetingStore(std::filesystem::path dir);
  MeetingStore(const MeetingStore&) = delete;
  MeetingStore& operator=(const MeetingStore&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // "{id}.wav" in the folder; touches nothing on disk.
  std::filesystem::path audio_path(std::uint64_t id) const;

  // Every readable meeting file, newest start first (stable for equal
  // starts). Unreadable files are skipped silently; never fails.
  std::vector<Meeting> list() const;

  // The meeting of "{id}.json"; none when missing or not a readable meeting.
  std::optional<Meeting> load(std::uint64_t id) const;

  // Writes "{id}.json" (mode 0600) through a staging file and a rename, so a
  // failed save never leaves a partial file. A recording in the folder is
  // stored by its name, relative to the folder; reads give the full path
  // (and take an absolute path of earlier versions that names "{id}.wav" as
  // the one in this folder). A meeting too large to read back is refused.
  // The error is the file system's (or the writer's) text. When the disk
  // has no room for the staging file, an existing file is overwritten in
  // place (a small meeting file fits in the blocks it has), so the next
  // start still learns what happened; when that fails too, the meeting is
  // kept in memory for this run and the error returned.
  Status save(const Meeting& meeting);

  // The meeting as this run last tried to save it, when that save failed.
  std::optional<Meeting> unsaved(std::uint64_t id) const;
  // Removes "{id}.json", then "{id}.wav"; missing files are no error. Stops
  // at the first other failure.
  Status remove(std::uint64_t id);

  // Start-up repair. A meeting file the reader refuses is kept aside and
  // replaced by a failed meeting naming the kept copy. Unfinished meetings
  // become failed and keep the recording that reached the disk. A recording
  // "{id}.wav" stays while "{id}.json" is there; other recordings and staging
  // files are removed. Never fails; only successes are counted.
  SweepCounts sweep();

 private:
  Status save_locked(const Meeting& meeting);

  std::filesystem::path dir_;
  NamedMutex write_lock_{"meeting store lock"};
  mutable std::mutex unsaved_lock_;
  std::map<std::uint64_t, Meeting> unsaved_;
};

}  // namespace vocira_core::meeting
