/*
 * Matches transcript segments to speakers and turns a meeting into text for reading, export and
 * summaries. apply_turns stores one label per segment, paragraphs() merges neighbouring segments,
 * and the transcript and the export are built from those paragraphs. neutral_transcript() numbers
 * speakers by speaker_order(); apply_summary() uses the same order to turn "Speaker 2" in
 * generated text into a label token, which render_speakers() later replaces with the current name.
 * Segments, turns and labels must therefore stay the same between the transcript and the summary
 * made from it.
 */
#include <algorithm>
#include <limits>
#include <unordered_map>

#include "vocira/core/meeting.hpp"
#include "vocira/core/meeting_text.hpp"
#include "vocira/core/unicode.hpp"

namespace vocira_core::meeting {
namespace {

// token() writes these marks into saved notes and titles, and render_speakers finds them there, so
// changing them leaves older tokens unreplaced.
constexpr std::string_view kTokenOpen = "{{speaker:";
constexpr std::string_view kTokenClose = "}}";
// Exclusive: a pause of exactly 2,500 ms already starts a new paragraph.
constexpr std::uint64_t kParagraphMaxGapMs = 2'500;
// Inclusive: a paragraph may last exactly 45,000 ms.
constexpr std::uint64_t kParagraphMaxSpanMs = 45'000;

std::string token(std::string_view label) {
  std::string out(kTokenOpen);
  out += label;
  out += kTokenClose;
  return out;
}

std::string numbered_speaker(std::size_t position) {
  return "Speaker " + std::to_string(position);
}

// 1-based position of `label` in `order`, or 0.
std::size_t position_of(const std::vector<std::string>& order, std::string_view label) {
  const auto it = std::find(order.begin(), order.end(), label);
  return it == order.end() ? 0 : static_cast<std::size_t>(it - order.begin()) + 1;
}

// The test subtracts from the maximum, which cannot wrap, where testing a + b could. A sum that is
// too large stays at the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// 64-bit FNV-1a: the byte is mixed in first and the product taken after, wrapping as unsigned
// arithmetic does. The result is saved with the notes, so other steps or constants would no longer
// match stored fingerprints.
class Fnv1a {
 public:
  void bytes(std::string_view data) {
    for (const char c : data) {
      byte(static_cast<std::uint8_t>(c));
    }
  }
  void u64_le(std::uint64_t value) {
    // Shifting takes the lowest byte first on any machine, so the hash does not depend on byte
    // order.
    for (int i = 0; i < 8; ++i) {
      byte(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  }
  void byte(std::uint8_t b) {
    hash_ ^= b;
    hash_ *= 0x100000001b3ULL;
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant's
// civil_from_days). Every u64 millisecond value stays far inside int64 here.
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t days) {
  // Counts from 0000-03-01, so a leap day falls at the end of its year. For day 19787 this gives
  // 739255: era 5, day 8770 of the era, year 24 of the era, day 4 of the year, and so 2024-03-05.
  days += 719468;
  // An era is 400 years, or 146097 days. Division cuts towards zero, so negative counts are
  // shifted first to round down.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(days - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February still belong to the year that began the March before, hence the added 1.
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::string two_digits(std::uint64_t value) {
  std::string out = std::to_string(value);
  return out.size() < 2 ? "0" + out : out;
}

}  // namespace

// Gives each segment the speaker whose turns overlap it longest in total. For a segment from 1000
// to 3000 and turns A 0 to 1500, B 1500 to 2200, A 2200 to 3000, A has 500 + 800 = 1300 against
// 700 for B and wins.
std::vector<std::optional<std::string>> assign_speakers(std::span<const TimedSegment> segments,
                                                        std::span<const SpeakerTurn> turns) {
  // Speakers numbered by their first turn, so that ties resolve to the
  // speaker who spoke first in the list.
  std::vector<std::string> speakers;
  std::vector<std::size_t> turn_speaker;
  turn_speaker.reserve(turns.size());
  {
    // The keys are views into the turns, which do not change here. Views into `speakers` could
    // dangle when that vector grows.
    std::unordered_map<std::string_view, std::size_t> index;
    for (const auto& turn : turns) {
      const auto [it, inserted] = index.try_emplace(turn.speaker, speakers.size());
      if (inserted) {
        speakers.push_back(turn.speaker);
      }
      turn_speaker.push_back(it->second);
    }
  }

  std::vector<std::optional<std::string>> result;
  result.reserve(segments.size());
  std::vector<std::uint64_t> sums(speakers.size());
  for (const auto& segment : segments) {
    std::fill(sums.begin(), sums.end(), 0);
    for (std::size_t i = 0; i < turns.size(); ++i) {
      const std::uint64_t end = std::min(turns[i].end_ms, segment.end_ms);
      const std::uint64_t start = std::max(turns[i].start_ms, segment.start_ms);
      // Also keeps the unsigned subtraction from wrapping when the two do not meet.
      if (end > start) {
        sums[turn_speaker[i]] = saturating_add(sums[turn_speaker[i]], end - start);
      }
    }
    std::optional<std::size_t> best;
    for (std::size_t s = 0; s < sums.size(); ++s) {
      // Strictly greater keeps the lower index on a tie, and a sum of 0 does not count, so a
      // segment without overlap stays unlabelled.
      if (sums[s] > 0 && (!best || sums[s] > sums[*best])) {
        best = s;
      }
    }
    // A segment with no length overlaps nothing: it belongs to the turn it
    // falls in (a turn's end is the next one's start).
    if (segment.end_ms <= segment.start_ms) {
      // The start counts and the end does not: a point at 5000 between turns 0 to 5000 and 5000 to
      // 9000 goes to the second.
      for (std::size_t i = 0; i < turns.size() && !best; ++i) {
        if (turns[i].start_ms <= segment.start_ms && segment.start_ms < turns[i].end_ms) best = turn_speaker[i];
      }
    }
    result.push_back(best ? std::optional<std::string>(speakers[*best]) : std::nullopt);
  }
  return result;
}

// Numbers are 1-based positions in `labels`. With labels a and b, "Speaker 2" becomes
// "{{speaker:b}}", while "Speaker 3", "Speaker2" and "Speakers" stay as they are.
std::string tokenize_speakers(std::span<const std::string> labels, std::string_view text) {
  static constexpr std::u32string_view kWord = U"Speaker";
  const std::u32string chars = unicode::decode_lossy(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < chars.size()) {
    const bool word_here = std::u32string_view(chars).substr(i, kWord.size()) == kWord;
    // Skips the word at the end of a longer one, as in "LoudSpeaker 1".
    const bool boundary_before =
        i == 0 || !(unicode::is_alphanumeric(chars[i - 1]) || chars[i - 1] == U'_');
    if (!word_here || !boundary_before) {
      unicode::append_utf8(out, chars[i]);
      ++i;
      continue;
    }
    std::size_t pos = i + kWord.size();
    const std::size_t spaces_start = pos;
    while (pos < chars.size() && chars[pos] == U' ') {
      ++pos;
    }
    const bool spaced = pos > spaces_start;
    std::uint64_t number = 0;
    bool overflow = false;
    const std::size_t digits_start = pos;
    while (pos < chars.size() && chars[pos] >= U'0' && chars[pos] <= U'9') {
      const std::uint64_t digit = chars[pos] - U'0';
      // Checked before multiplying, as the product could wrap into a valid position. The remaining
      // digits are still passed over, but the number is refused.
      if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        overflow = true;
      } else {
        number = number * 10 + digit;
      }
      ++pos;
    }
    const bool has_digits = pos > digits_start;
    if (spaced && has_digits && !overflow && number >= 1 && number <= labels.size()) {
      out += token(labels[number - 1]);
      i = pos;
    } else {
      // Only the word is passed over here; the spaces and digits after it are copied by the next
      // rounds.
      out += "Speaker";
      i += kWord.size();
    }
  }
  return out;
}

// The date is the UTC day. settle_title_source compares stored titles with this text, so another
// format would make older default titles count as the user's.
std::string default_title(std::uint64_t unix_ms) {
  const CivilDate date = civil_from_days(static_cast<std::int64_t>(unix_ms / 86'400'000));
  return "Meeting " + std::to_string(date.year) + "-" + two_digits(date.month) + "-" +
         two_digits(date.day);
}

// Drops fractions of a second and shows hours only from one hour on: 65,000 gives "01:05" and
// 3,725,000 gives "1:02:05".
std::string format_timestamp(std::uint64_t ms) {
  const std::uint64_t minutes = (ms / 60'000) % 60;
  const std::uint64_t seconds = (ms / 1'000) % 60;
  if (ms < 3'600'000) {
    return two_digits(minutes) + ":" + two_digits(seconds);
  }
  return std::to_string(ms / 3'600'000) + ":" + two_digits(minutes) + ":" + two_digits(seconds);
}

void Meeting::apply_turns(std::vector<SpeakerTurn> new_turns) {
  // Needs the segments in place, and must run before the turns are moved away.
  speakers = assign_speakers(segments, new_turns);
  turns = std::move(new_turns);
  diarization = DiarizationState::done();
}

std::vector<Paragraph> Meeting::paragraphs() const {
  std::vector<Paragraph> result;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const TimedSegment& segment = segments[i];
    // The label list may be shorter than the segments, for instance before any turns were applied.
    const std::optional<std::string> speaker = i < speakers.size() ? speakers[i] : std::nullopt;
    if (!result.empty()) {
      Paragraph& last = result.back();
      const std::uint64_t gap = segment.start_ms > last.end_ms ? segment.start_ms - last.end_ms : 0;
      const std::uint64_t span = segment.end_ms > last.start_ms ? segment.end_ms - last.start_ms : 0;
      // Two segments without a speaker compare equal and merge too. With a paragraph from 0 to
      // 44,000, a segment from 44,500 to 45,000 joins it, but one ending at 45,001 starts a new
      // one.
      if (last.speaker == speaker && gap < kParagraphMaxGapMs && span <= kParagraphMaxSpanMs) {
        last.end_ms = segment.end_ms;
        if (!last.text.empty() && !segment.text.empty()) {
          last.text += ' ';
        }
        last.text += unicode::trim(segment.text);
        continue;
      }
    }
    result.push_back({segment.start_ms, segment.end_ms, speaker, unicode::trim(segment.text)});
  }
  return result;
}

std::string Meeting::plain_text() const {
  std::string out;
  for (const auto& segment : segments) {
    const std::string text = unicode::trim(segment.text);
    if (text.empty()) {
      continue;
    }
    if (!out.empty()) {
      out += ' ';
    }
    out += text;
  }
  return out;
}

// Labels given to segments come first, then those found only in turns. Segments labelled B, none,
// A with turns by A, B, C give B, A, C.
std::vector<std::string> Meeting::speaker_order() const {
  std::vector<std::string> order;
  const auto add = [&order](const std::string& label) {
    if (std::find(order.begin(), order.end(), label) == order.end()) {
      order.push_back(label);
    }
  };
  for (const auto& label : speakers) {
    if (label) {
      add(*label);
    }
  }
  for (const auto& turn : turns) {
    add(turn.speaker);
  }
  return order;
}

// A given name wins unless it is blank; then the speaker's number is used, and plain "Speaker" for
// a label found nowhere.
std::string Meeting::display_name(std::string_view label) const {
  if (const auto it = speaker_names.find(std::string(label)); it != speaker_names.end()) {
    std::string name = unicode::trim(it->second);
    if (!name.empty()) {
      return name;
    }
  }
  const std::size_t position = position_of(speaker_order(), label);
  return position > 0 ? numbered_speaker(position) : "Speaker";
}

std::string Meeting::render_speakers(std::string_view text) const {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find(kTokenOpen, pos);
    if (open == std::string_view::npos) {
      break;
    }
    const std::size_t label_start = open + kTokenOpen.size();
    const std::size_t close = text.find(kTokenClose, label_start);
    // A token without its closing mark ends the search, and the rest is copied unchanged.
    if (close == std::string_view::npos) {
      break;
    }
    out += text.substr(pos, open - pos);
    out += display_name(text.substr(label_start, close - label_start));
    // The search goes on in the input, so a name that itself looks like a token is not replaced
    // again.
    pos = close + kTokenClose.size();
  }
  out += text.substr(pos);
  return out;
}

std::string Meeting::neutral_transcript() const {
  const std::vector<std::string> order = speaker_order();
  std::string out;
  for (const auto& paragraph : paragraphs()) {
    // Given names are left out on purpose of the mapping back: only numbers can be turned into
    // tokens by apply_summary.
    const std::size_t position = paragraph.speaker ? position_of(order, *paragraph.speaker) : 0;
    out += "[" + format_timestamp(paragraph.start_ms) + "] ";
    out += position > 0 ? numbered_speaker(position) : "Speaker";
    out += ": " + paragraph.text + "\n";
  }
  return out;
}

void Meeting::apply_summary(const GeneratedSummary& generated, std::string model,
                            std::uint64_t generated_ms, std::uint64_t duration_ms) {
  const std::vector<std::string> order = speaker_order();
  // A title set by the user stays; a default or an earlier generated one may be replaced, though
  // not by a blank one.
  if (generated.title && title_source != TitleSource::User) {
    const std::string trimmed = unicode::trim(*generated.title);
    if (!trimmed.empty()) {
      title = tokenize_speakers(order, trimmed);
      title_source = TitleSource::Generated;
    }
  }
  MeetingSummary notes;
  notes.markdown = tokenize_speakers(order, unicode::trim(generated.markdown));
  notes.model = std::move(model);
  notes.generated_ms = generated_ms;
  notes.duration_ms = duration_ms;
  notes.chunks = std::max<std::uint32_t>(generated.chunks, 1);
  // Hashes the segments and turns as they are now, so a later comparison shows whether they have
  // changed since.
  notes.transcript_fingerprint = transcript_fingerprint();
  summary = SummaryState::done(std::move(notes));
}

std::uint64_t Meeting::transcript_fingerprint() const {
  Fnv1a hash;
  for (const auto& segment : segments) {
    hash.u64_le(segment.start_ms);
    hash.u64_le(segment.end_ms);
    hash.bytes(segment.text);
    // This byte does not occur in UTF-8, so it marks where a text ends. Labels and given names are
    // not hashed, so renaming a speaker leaves the fingerprint alone.
    hash.byte(0xFF);
  }
  for (const auto& turn : turns) {
    hash.u64_le(turn.start_ms);
    hash.u64_le(turn.end_ms);
    hash.bytes(turn.speaker);
    hash.byte(0xFF);
  }
  return hash.value();
}

std::string Meeting::export_text() const {
  std::string out = render_speakers(unicode::trim(title));
  if (!out.empty()) {
    out += "\n\n";
  }
  if (summary.kind == SummaryState::Kind::Done) {
    out += unicode::trim(render_speakers(summary.notes.markdown));
    out += "\n\n---\n\n";
  }
  for (const auto& paragraph : paragraphs()) {
    // No label at all reads "Unknown" here, but "Speaker" in the neutral transcript.
    const std::string name = paragraph.speaker ? display_name(*paragraph.speaker) : "Unknown";
    out += "[" + format_timestamp(paragraph.start_ms) + "] " + name + ": " + paragraph.text + "\n\n";
  }
  return unicode::trim_end(out);
}

}  // namespace vocira_core::meeting
