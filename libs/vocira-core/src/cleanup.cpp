#include "vocira/core/cleanup.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "vocira/core/unicode.hpp"

namespace vocira_core::text {
namespace {

// Compared with the lower-cased core of a word. Only the precomposed umlaut
// forms count.
constexpr std::array<std::string_view, 17> kFillers = {
    "uh",  "um",  "hm",  "eh",  "uhm", "umm", "erm", "hmm",  "mmm",
    "ehm", "euh", "uhh", "äh",  "heu", "euhm", "ähm", "öhm"};

bool is_sentence_mark(char c) { return c == '.' || c == '!' || c == '?'; }

bool ends_with_any(const std::string& word, std::string_view marks) {
  return !word.empty() && marks.find(word.back()) != std::string_view::npos;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (const char32_t c : unicode::decode_lossy(text)) {
    if (unicode::is_white_space(c)) {
      if (!current.empty()) {
        words.push_back(std::move(current));
        current.clear();
      }
    } else {
      unicode::append_utf8(current, c);
    }
  }
  if (!current.empty()) {
    words.push_back(std::move(current));
  }
  return words;
}

// The word without its leading and trailing characters that are not
// alphanumeric; empty when it has none.
std::string core_of(std::string_view word) {
  const std::u32string chars = unicode::decode_lossy(word);
  const auto first = std::find_if(chars.begin(), chars.end(), unicode::is_alphanumeric);
  if (first == chars.end()) {
    return {};
  }
  const auto last = std::find_if(chars.rbegin(), chars.rend(), unicode::is_alphanumeric).base();
  return unicode::encode(std::u32string_view(&*first, static_cast<std::size_t>(last - first)));
}

bool is_filler(std::string_view word) {
  const std::string core = core_of(word);
  if (core.empty()) {
    return false;
  }
  const std::string lower = unicode::to_lower(core);
  return std::find(kFillers.begin(), kFillers.end(), lower) != kFillers.end();
}

std::vector<std::string> remove_fillers(std::vector<std::string> words) {
  std::vector<std::string> kept;
  for (auto& word : words) {
    if (!is_filler(word)) {
      kept.push_back(std::move(word));
      continue;
    }
    // A filler that ends a sentence hands its one mark to the previous word,
    // unless that word already ends one.
    if (is_sentence_mark(word.back()) && !kept.empty() && !is_sentence_mark(kept.back().back())) {
      kept.back() += word.back();
    }
  }
  return kept;
}

bool ascii_case_equal(std::string_view a, std::string_view b) {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// A run of the same word keeps only its last occurrence; a pause mark after
// a word ("No, no") keeps both.
std::vector<std::string> collapse_repeats(std::vector<std::string> words) {
  std::vector<std::string> kept;
  std::string last_core;
  for (auto& word : words) {
    std::string core = core_of(word);
    if (!kept.empty() && !core.empty() && !last_core.empty() && ascii_case_equal(core, last_core) &&
        !ends_with_any(kept.back(), ",.!?")) {
      kept.pop_back();
    }
    kept.push_back(std::move(word));
    last_core = std::move(core);
  }
  return kept;
}

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) {
      out += ' ';
    }
    out += word;
  }
  return out;
}

// Removes the space before a run of , . ! ? : ; that ends a word ("wait ,"),
// but not before one that starts one (".NET", ".5", ":)").
std::string close_up_punctuation(std::string_view text) {
  constexpr std::string_view kMarks = ",.!?:;";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') {
      const std::size_t run_end = std::min(text.find_first_not_of(kMarks, i + 1), text.size());
      if (run_end > i + 1 && (run_end == text.size() || text[run_end] == ' ')) continue;
    }
    out += text[i];
  }
  return out;
}

std::string capitalise_first(const std::string& text) {
  if (text.empty()) {
    return text;
  }
  std::size_t pos = 0;
  const char32_t first = unicode::next_code_point(text, pos);
  std::string head;
  unicode::append_utf8(head, first);
  return unicode::to_upper(head) + text.substr(pos);
}

}  // namespace

std::string cleanup(std::string_view text, bool remove_filler_words, bool trailing_space) {
  std::vector<std::string> words = split_words(text);
  if (remove_filler_words) {
    words = remove_fillers(std::move(words));
  }
  words = collapse_repeats(std::move(words));
  std::string out = capitalise_first(close_up_punctuation(join(words)));
  if (trailing_space && !out.empty()) {
    out += ' ';
  }
  return out;
}

}  // namespace vocira_core::text
