#include "vocira/whisper/tokenizer.hpp"

#include <algorithm>

namespace vocira_whisper {
namespace {

// Character classes of the "C" locale.
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_other(unsigned char c) { return !is_space(c) && !is_alpha(c) && !is_digit(c); }

template <typename Pred>
size_t run_length(std::string_view s, size_t at, Pred pred) {
  size_t n = 0;
  while (at + n < s.size() && pred(static_cast<unsigned char>(s[at + n]))) ++n;
  return n;
}

// Length of the pattern's match at `at` (its alternatives tried in order, as
// an ECMAScript regex does). Every position matches something.
size_t match_at(std::string_view s, size_t at) {
  const std::string_view rest = s.substr(at);
  for (std::string_view contraction : {"'s", "'t", "'re", "'ve", "'m", "'ll", "'d"}) {
    if (rest.starts_with(contraction)) return contraction.size();
  }
  // " ?" followed by a run of one class.
  for (auto cls : {is_alpha, is_digit, is_other}) {
    const size_t lead = rest[0] == ' ' ? 1 : 0;
    if (lead == 1) {
      const size_t n = run_length(s, at + 1, cls);
      if (n > 0) return 1 + n;
    }
    const size_t n = run_length(s, at, cls);
    if (n > 0) return n;
  }
  // \s+(?!\S): the white-space run, minus its last character when a
  // non-space follows it (and at least one character remains).
  const size_t spaces = run_length(s, at, is_space);
  if (at + spaces == s.size()) return spaces;
  if (spaces >= 2) return spaces - 1;
  // \s+ (a single white-space character before a non-space).
  return spaces;
}

}  // namespace

std::vector<std::string_view> split_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t at = 0;
  while (at < text.size()) {
    const size_t n = match_at(text, at);
    pieces.push_back(text.substr(at, n));
    at += n;
  }
  return pieces;
}

std::vector<Token> tokenize(const Vocabulary& vocab, std::string_view text) {
  std::vector<Token> tokens;
  for (std::string_view piece : split_pieces(text)) {
    size_t i = 0;
    while (i < piece.size()) {
      size_t len = std::min(piece.size() - i, vocab.longest());
      Token found = -1;
      for (; len > 0; --len) {
        found = vocab.find(piece.substr(i, len));
        if (found >= 0) break;
      }
      if (found < 0) {
        ++i;  // no string starts with this byte: it is dropped
        continue;
      }
      tokens.push_back(found);
      i += len;
    }
  }
  return tokens;
}

}  // namespace vocira_whisper
