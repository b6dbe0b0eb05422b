// The list item and view of a stored meeting, and the commands that read
// and edit stored meetings.
#include "vocira/desktop/meeting_views.hpp"

#include "meeting_internal.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "vocira/core/switches.hpp"
#include "vocira/core/unicode.hpp"
#include "vocira/desktop/meeting.hpp"
#include "vocira/desktop/model_commands.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::meeting {

namespace {

namespace fs = std::filesystem;
using vocira_core::meeting::Meeting;

// The next code point of UTF-8 text (a stray byte counts as itself).
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The high bits of the lead byte give the sequence length: C2 shifted right by 5 is 6, so two
  // bytes. A byte that fits no pattern gets length 1.
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  // The size check keeps the loop below from reading past the end when the text stops in the
  // middle of a sequence.
  if (length == 1 || at + length > text.size()) {
    ++at;
    return lead;
  }
  // The shifted mask drops the length bits of the lead byte. For C2 A0 the mask is 1F, leaving 2;
  // shifting by 6 and adding the 20 from A0 gives A0, the no-break space.
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  at += length;
  return cp;
}

// The White_Space property of Unicode.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trim_unicode(std::string_view text) {
  // These starting values make empty or all-space text end with begin >= end, which returns an
  // empty string. For " ab " the loop leaves begin at 1 and end at 3, so two bytes are kept.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t here = at;
    if (!is_space(next_code_point(text, at))) {
      begin = std::min(begin, here);
      // At this point at is already past the character, so end falls after its last byte even when
      // it is several bytes long.
      end = at;
    }
  }
  return begin >= end ? std::string() : std::string(text.substr(begin, end - begin));
}

MeetingSummary to_list_item(const Meeting& meeting) {
  MeetingSummary item;
  item.id = meeting.id;
  item.title = meeting.render_speakers(trim_unicode(meeting.title));
  item.title_source = meeting.title_source;
  item.started_ms = meeting.started_ms;
  item.duration_ms = meeting.duration_ms;
  item.status = meeting.status;
  item.error = meeting.error;
  item.speakers = meeting.speaker_order().size();
  item.words = vocira_core::unicode::count_words(meeting.plain_text());
  item.has_audio = meeting.audio_path.has_value();
  item.diarization = meeting.diarization;
  item.summary = meeting.summary;
  return item;
}

// Takes the meeting by value because the view ends up owning it.
MeetingView to_view(Meeting meeting) {
  MeetingView view;
  view.summary = to_list_item(meeting);
  view.paragraphs = meeting.paragraphs();
  for (const auto& label : meeting.speaker_order()) {
    const auto named = meeting.speaker_names.find(label);
    // A stored name of nothing but white space counts as unnamed.
    view.speakers.push_back({label, meeting.display_name(label),
                             named != meeting.speaker_names.end() && !trim_unicode(named->second).empty()});
  }
  // For the other kinds notes stays empty, which the JSON shows as null.
  if (meeting.summary.kind == vocira_core::meeting::SummaryState::Kind::Done) {
    view.notes = meeting.render_speakers(meeting.summary.notes.markdown);
    // The notes remember the fingerprint of the transcript they were made from; a difference means
    // the transcript has changed since.
    view.notes_stale = meeting.summary.notes.transcript_fingerprint != meeting.transcript_fingerprint();
  }
  // Must come last: the lines above still read meeting, and a move leaves it without dependable
  // contents.
  view.meeting = std::move(meeting);
  return view;
}

}  // namespace vocira_desktop_lib::meeting

namespace vocira_desktop_lib::commands {

namespace {

namespace fs = std::filesystem;
using vocira_core::Err;
using vocira_core::meeting::Meeting;

constexpr std::string_view kOff = meeting::kOff;
constexpr std::string_view kGone = meeting::kGone;

// List items by file, reused while the file is unchanged; only files named
// by a meeting id are meetings. A save replaces the file by a rename, so a
// changed meeting has a new inode (or, written in place on a full disk, a
// new time and size).
struct CachedItem {
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
  // The finished JSON, so an unchanged file is neither loaded nor converted again.
  meeting::Json item;
  // Kept beside the JSON as the sort key for list_items.
  std::uint64_t started_ms = 0;
};

// The mutex guards items and must also be held while pointers into the map are in use.
struct ListCache {
  std::mutex mutex;
  std::map<fs::path, CachedItem> items;
};

ListCache& list_cache() {
  static ListCache cache;
  return cache;
}

// The id a meeting file is named by: decimal, no sign or leading zero.
std::optional<std::uint64_t> id_of(const std::string& stem) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits. A lone "0" is accepted, "007"
  // is not.
  if (stem.empty() || stem.size() > 20 || (stem.size() > 1 && stem[0] == '0')) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : stem) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. After
    // 1844674407370955161 the digit 5 still fits, but for 6 the bound drops to 1844674407370955160
    // and the name is rejected.
    if (id > (UINT64_MAX - digit) / 10) return std::nullopt;
    id = id * 10 + digit;
  }
  return id;
}

Reply view_of(Meeting meeting) { return meeting::to_json(meeting::to_view(std::move(meeting))); }

// Saves first: if that fails, the caller gets the error and no change event goes out. The view is
// built last because it consumes the meeting.
Reply send_and_view(const Services& services, Meeting meeting) {
  if (auto saved = services.state->meetings.save(meeting); !saved) return Err(saved.error());
  meeting::send_meetings(services.app);
  return view_of(std::move(meeting));
}

Reply state_reply(vocira_core::Result<records::MeetingState> state) {
  if (!state) return Err(state.error());
  return records::to_json(*state);
}

}  // namespace

namespace {

// Holds the cache lock for the whole scan, so a call that arrives during warm-up waits and then
// finds the entries ready. Building a fresh map also drops entries whose files are gone.
meeting::Json list_items(AppState& state) {
  const fs::path& dir = state.meetings.dir();
  std::vector<const CachedItem*> rows;
  auto& cache = list_cache();
  std::lock_guard lock(cache.mutex);
  std::map<fs::path, CachedItem> seen;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (path.extension() != ".json") continue;
    struct stat info {};
    // A file may vanish between the directory read and this call; it is then skipped, as are
    // things that aren't regular files.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const std::int64_t mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    const auto id = id_of(path.stem().string());
    if (!id) continue;
    // A meeting whose last save failed is newer in memory than its file.
    const bool unsaved = state.meetings.unsaved(*id).has_value();
    auto cached = cache.items.find(path);
    // Inode, time and size must all match, and an unsaved meeting bypasses the cache whatever the
    // file says.
    if (!unsaved && cached != cache.items.end() && cached->second.inode == info.st_ino &&
        cached->second.mtime_ns == mtime_ns && cached->second.size == static_cast<std::uint64_t>(info.st_size)) {
      // Moving out of the old map is fine because that map is replaced after the scan.
      seen.emplace(path, std::move(cached->second));
      continue;
    }
    auto loaded = state.meetings.load(*id);
    // A meeting that can't be loaded is left out of both list and cache, so the next call tries it
    // again.
    if (!loaded) continue;
    // The file details were read before the load. If a save lands in between, the entry carries
    // the old details, and the next call sees a mismatch and loads again.
    seen.emplace(path, CachedItem{info.st_ino, mtime_ns, static_cast<std::uint64_t>(info.st_size),
                                  meeting::to_json(meeting::to_list_item(*loaded)), loaded->started_ms});
  }
  cache.items = std::move(seen);
  // Pointers are collected only now that the map is final; they stay valid because nothing changes
  // it while the lock is held.
  for (const auto& [path, item] : cache.items) rows.push_back(&item);
  // Newest first. Meetings with equal start times keep the path order of the map.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const CachedItem* a, const CachedItem* b) { return a->started_ms > b->started_ms; });
  meeting::Json out = meeting::Json::array();
  for (const auto* row : rows) out.push_back(row->item);
  return out;
}

}  // namespace

Reply list_meetings(const Services& services) {
  // With meetings switched off the list is empty rather than an error, unlike the commands that
  // take an id.
  if (!vocira_core::settings::meetings_enabled()) return meeting::Json::array();
  return list_items(*services.state);
}

// The result is dropped; the call is made to fill the cache before the first listing.
void warm_meeting_list(AppState& state) { (void)list_items(state); }

Reply get_meeting(const Services& services, std::uint64_t id) {
  if (!vocira_core::settings::meetings_enabled()) return Err(std::string(kOff));
  auto loaded = services.state->meetings.load(id);
  if (!loaded) return Err(std::string(kGone));
  return view_of(std::move(*loaded));
}

Reply rename_meeting(const Services& services, std::uint64_t id, std::string title) {
  if (!vocira_core::settings::meetings_enabled()) return Err(std::string(kOff));
  // Held across load, change and save, so another edit under the same lock can't be overwritten by
  // a stale copy.
  auto edits = meeting::lock_edits();
  auto loaded = services.state->meetings.load(id);
  if (!loaded) return Err(std::string(kGone));
  loaded->title = meeting::trim_unicode(title);
  loaded->title_source = vocira_core::meeting::TitleSource::User;
  return send_and_view(services, std::move(*loaded));
}

Reply rename_meeting_speaker(const Services& services, std::uint64_t id, std::string speaker, std::string name) {
  if (!vocira_core::settings::meetings_enabled()) return Err(std::string(kOff));
  auto edits = meeting::lock_edits();
  auto loaded = services.state->meetings.load(id);
  if (!loaded) return Err(std::string(kGone));
  auto trimmed = meeting::trim_unicode(name);
  // A blank name removes the entry, so to_view reports the speaker as unnamed again. Erasing a
  // label that has no entry does nothing.
  if (trimmed.empty()) {
    loaded->speaker_names.erase(speaker);
  } else {
    loaded->speaker_names[speaker] = std::move(trimmed);
  }
  return send_and_view(services, std::move(*loaded));
}

Reply delete_meeting(const Services& services, std::uint64_t id) {
  if (!vocira_core::settings::meetings_enabled()) return Err(std::string(kOff));
  // active_id is empty when no meeting runs, and an empty optional never equals an id, so the
  // removal goes ahead.
  if (meeting::active_id(*services.state) == id) return Err(std::string(kStopMeetingFirst));
  if (auto removed = services.state->meetings.remove(id); !removed) return Err(removed.error());
  meeting::send_meetings(services.app);
  return meeting::Json(nullptr);
}

Reply export_meeting_text(const Services& services, std::uint64_t id) {
  if (!vocira_core::settings::meetings_enabled()) return Err(std::string(kOff));
  auto loaded = services.state->meetings.load(id);
  if (!loaded) return Err(std::string(kGone));
  return meeting::Json(loaded->export_text());
}

Reply meeting_start(const Services& services) { return state_reply(meeting::start(services.app, services.state)); }
Reply meeting_stop(const Services& services) { return state_reply(meeting::stop(services.app, services.state)); }
Reply meeting_cancel(const Services& services) { return state_reply(meeting::cancel(services.app, services.state)); }
Reply meeting_retry(const Services& services, std::uint64_t id) {
  return state_reply(meeting::retry(services.app, services.state, id));
}
Reply summarize_meeting(const Services& services, std::uint64_t id) {
  return state_reply(meeting::resummarize(services.app, services.state, id));
}

Reply get_meeting_state(const Services& services) {
  // Answers without the availability checks or the meeting locks that current_state needs.
  if (!vocira_core::settings::meetings_enabled()) return records::to_json(meeting::empty_state());
  return records::to_json(meeting::current_state(*services.state));
}

}  // namespace vocira_desktop_lib::commands
