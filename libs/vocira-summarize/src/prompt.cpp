/*
 * Builds the text around the model's passes and cleans up what comes back. language_line() extends
 * the instructions, while range_of() and join_part_notes() label part notes with the time they
 * cover for merging. On the way back, split_document() first calls strip_control_text() and then
 * separates the title from the Markdown body.
 */
#include "vocira/summarize/prompt.hpp"

#include <array>
#include <utility>

#include "vocira/core/unicode.hpp"

namespace vocira_summarize::prompt {
namespace {

namespace unicode = vocira_core::unicode;

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kLanguages = {{
    {"nl", "Dutch"},
    {"en", "English"},
    {"de", "German"},
    {"fr", "French"},
    {"es", "Spanish"},
    {"it", "Italian"},
    {"pt", "Portuguese"},
    {"sv", "Swedish"},
    {"da", "Danish"},
    {"no", "Norwegian"},
    {"nb", "Norwegian"},
    {"fi", "Finnish"},
    {"pl", "Polish"},
}};

// The text between "[" and the first "]" of a line that starts with "[".
std::optional<std::string_view> stamp_of(std::string_view line) {
  // An unclosed bracket gives no stamp, while "[]" gives an empty one. "[00:10] hi" yields
  // "00:10".
  if (line.empty() || line[0] != '[') return std::nullopt;
  const size_t close = line.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return line.substr(1, close - 1);
}

// Copies the stretches between matches in one pass. The marker must not be empty, or pos would
// stop advancing and the loop would not end.
void remove_all(std::string& text, std::string_view marker) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t at; (at = text.find(marker, pos)) != std::string::npos; pos = at + marker.size())
    out.append(text, pos, at - pos);
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

bool title_trailer(char32_t c) {
  return c == U',' || c == U'.' || c == U'!' || c == U'-' || c == U':' || c == U';' || c == U'?' ||
         c == U'\u00B7' || c == U'\u2013';
}

// Runs of white space become single spaces, then trailing punctuation goes, so " Budget  plan. "
// becomes "Budget plan". Nothing left means no title.
std::optional<std::string> clean_title(std::string_view raw) {
  std::string joined;
  for (const std::string& word : unicode::split_white_space(raw)) {
    if (!joined.empty()) joined.push_back(' ');
    joined += word;
  }
  // Decoded to code points so that the 80 limit counts characters and the cut cannot split a UTF-8
  // sequence.
  std::u32string title = unicode::decode_lossy(joined);
  while (!title.empty() && title_trailer(title.back())) title.pop_back();
  title = unicode::decode_lossy(unicode::trim(unicode::encode(title)));
  if (title.empty()) return std::nullopt;
  if (title.size() > 80) {
    title.resize(80);
    // Backs up to the last space among the first 80 characters: if it is at index 74, 74
    // characters remain. Without a space the hard cut at 80 stands.
    if (const size_t space = title.rfind(U' '); space != std::u32string::npos) title.resize(space);
    while (!title.empty() && (title.back() == U',' || title.back() == U'-' || title.back() == U'\u2013'))
      title.pop_back();
    title = unicode::decode_lossy(unicode::trim(unicode::encode(title)));
  }
  return unicode::encode(title);
}

}  // namespace

std::string language_line(const std::optional<std::string>& code) {
  if (!code) return {};
  const std::string trimmed = unicode::trim(*code);
  if (trimmed.empty()) return {};
  const std::string lower = unicode::ascii_lower(trimmed);
  // Fallback wording for codes outside the table; a match below replaces it. " NL " is trimmed and
  // lowercased first, so it finds Dutch.
  std::string name = "the language with code \"" + lower + "\"";
  for (const auto& [c, n] : kLanguages)
    if (c == lower) name = std::string(n);
  return "\n\nThe meeting was held in " + name + ". Write the notes in that language.";
}

std::string range_of(std::span<const std::string_view> lines) {
  std::optional<std::string_view> first, last;
  for (std::string_view line : lines)
    if ((first = stamp_of(line))) break;
  // Searched from the end, so unstamped lines at either edge are skipped. A single stamped line
  // supplies both ends, as in "[00:10–00:10]".
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if ((last = stamp_of(*it))) break;
  if (!first || !last) return {};
  return "[" + std::string(*first) + "\u2013" + std::string(*last) + "]";
}

std::string join_part_notes(std::span<const PartNotes> parts) {
  std::string out;
  for (const PartNotes& part : parts) {
    if (!out.empty()) out += "\n\n";
    const std::string notes = unicode::trim(part.notes);
    // A part without a range gets no heading, just its trimmed notes.
    out += part.range.empty() ? notes : "# " + part.range + "\n\n" + notes;
  }
  return out;
}

std::string strip_control_text(std::string_view text) {
  constexpr std::string_view kOpen = "<|channel>", kClose = "<channel|>";
  std::string kept;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find(kOpen, pos);
    if (open == std::string_view::npos) {
      kept.append(text.substr(pos));
      break;
    }
    kept.append(text.substr(pos, open - pos));
    const size_t close = text.find(kClose, open + kOpen.size());
    // A channel that is opened but not closed drops the rest of the text. With a close,
    // "a<|channel>b<channel|>c" becomes "ac".
    if (close == std::string_view::npos) break;
    pos = close + kClose.size();
  }
  // Unlike channels, these lose just the marker itself; the text around it stays.
  for (std::string_view marker :
       {"<|turn>model", "<|turn>user", "<|turn>system", "<turn|>", "<|think|>", "<end_of_turn>"})
    remove_all(kept, marker);
  return unicode::trim(kept);
}

vocira_core::meeting::GeneratedSummary split_document(std::string_view text) {
  // The line views below point into this string, so it has to outlive them.
  const std::string clean = strip_control_text(text);
  std::vector<std::string_view> lines;
  std::string_view rest = clean;
  while (!rest.empty()) {
    const size_t feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    rest.remove_prefix(feed + 1);
  }

  vocira_core::meeting::GeneratedSummary summary;
  summary.chunks = 1;
  bool title_seen = false;
  std::string document;
  bool first = true;
  for (std::string_view line : lines) {
    if (!title_seen) {
      const std::string start = unicode::trim_start(line);
      // The space after the first '#' keeps "## " headings in the body. The first match is taken
      // out even if clean_title() finds nothing usable in it; later "# " lines stay in the
      // Markdown.
      if (start.size() >= 2 && start[0] == '#' && start[1] == ' ') {
        title_seen = true;
        summary.title = clean_title(std::string_view(start).substr(2));
        continue;
      }
    }
    if (!first) document.push_back('\n');
    document.append(line);
    first = false;
  }
  summary.markdown = unicode::trim(document);
  return summary;
}

}  // namespace vocira_summarize::prompt
