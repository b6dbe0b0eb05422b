/*
 * Decodes, checks, repairs and re-encodes UTF-8, and builds trimming, word splitting and case
 * mapping on top. Nearly all of it rests on next_code_point, which reads one code point at a byte
 * offset and moves that offset forward by at least one byte, so the scanning loops end on
 * malformed input too. Offsets and lengths are in bytes throughout. Character properties and full
 * case mapping come from ICU, while ascii_lower works on plain bytes.
 */
#include "vocira/core/unicode.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vocira_core::unicode {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// The alphabetic property alone leaves out digits, so the three number categories are added; they
// also take in characters such as ½.
bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

namespace {

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

}  // namespace

// The caller must ensure pos < text.size(), as the lead byte is read unchecked. On return pos is
// just past the bytes consumed, whether they were valid or not.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // Allowed range of the second byte and the number of continuation bytes,
  // per the table of well-formed UTF-8 sequences.
  unsigned char lo = 0x80, hi = 0xBF;
  int trail = 0;
  char32_t cp = 0;
  if (in(lead, 0xC2, 0xDF)) {
    trail = 1;
    cp = lead & 0x1F;
  } else if (in(lead, 0xE0, 0xEF)) {
    trail = 2;
    cp = lead & 0x0F;
    // The narrowed second byte rules out overlong forms after E0 and F0, surrogates after ED, and
    // values above U+10FFFF after F4.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    trail = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, or a lead that no well-formed sequence uses, is consumed alone so
    // that decoding resumes at the next byte.
    ++pos;
    return kReplacementCharacter;
  }
  std::size_t i = pos + 1;
  for (int k = 0; k < trail; ++k, ++i) {
    // The offending byte is left for the next call: in E2 82 41 the first two bytes give one
    // replacement character and the 'A' still decodes.
    if (i >= text.size() || !in(byte(i), k == 0 ? lo : 0x80, k == 0 ? hi : 0xBF)) {
      pos = i;  // the maximal invalid prefix becomes one replacement character
      return kReplacementCharacter;
    }
    // Each continuation byte adds six bits. For C3 A9 the lead leaves 3, and (3 << 6) | 0x29 =
    // 0xE9, which is é.
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  pos = i;
  return cp;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // U+FFFD may also be written in the text itself as EF BF BD. Comparing the consumed bytes
    // tells that valid character from a decoding error.
    if (next_code_point(text, pos) == kReplacementCharacter &&
        text.substr(start, pos - start) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values beyond U+10FFFF have no UTF-8 form, so they are written as the
  // replacement character and the output stays valid.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementCharacter;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string decode_lossy(std::string_view text) {
  std::u32string out;
  // Each code point takes at least one byte, so the byte count is an upper bound and the string
  // never grows again.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) out += next_code_point(text, pos);
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  return encode(decode_lossy(text));
}

namespace {

// Byte offset just past the last non-white-space code point, and of the first.
std::size_t content_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decodes through a copy of the offset, so pos stays at the start of the first character that
    // is not white space.
    std::size_t next = pos;
    if (!is_white_space(next_code_point(text, next))) break;
    pos = next;
  }
  return pos;
}

// Scans forward over the whole text, since code points are decoded from their lead byte. The
// result is 0 when there is only white space.
std::size_t content_end(std::string_view text) {
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_white_space(next_code_point(text, pos))) end = pos;
  }
  return end;
}

}  // namespace

std::string trim_start(std::string_view text) { return std::string(text.substr(content_start(text))); }

std::string trim_end(std::string_view text) { return std::string(text.substr(0, content_end(text))); }

std::string trim(std::string_view text) {
  const std::size_t start = content_start(text);
  // For white space only, start is the size and the end is 0, so the unsigned difference wraps to
  // a huge count. substr clamps it to the zero bytes left, and the result is empty.
  return std::string(text.substr(start, content_end(text) - start));
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const bool space = is_white_space(next_code_point(text, pos));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  std::size_t piece_start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (is_white_space(next_code_point(text, pos))) {
      if (piece_start != std::string_view::npos) {
        pieces.emplace_back(text.substr(piece_start, start - piece_start));
        piece_start = std::string_view::npos;
      }
    } else if (piece_start == std::string_view::npos) {
      // Marks where a piece begins; npos means no piece is open, so runs of white space yield no
      // empty pieces.
      piece_start = start;
    }
  }
  if (piece_start != std::string_view::npos) pieces.emplace_back(text.substr(piece_start));
  return pieces;
}

namespace {

// ICU strings hold at most 2^31 - 1 units, so very long texts are mapped in
// pieces that end on code point boundaries.
template <typename Map>
std::string map_case(std::string_view text, Map map) {
  // In bytes, far enough below ICU's limit to leave room for mappings that lengthen the text, such
  // as ß to SS.
  constexpr std::size_t kPiece = std::size_t{1} << 28;
  // Repairing first means that skipping continuation bytes moves a cut by at most three bytes.
  const std::string valid = to_valid_utf8(text);
  std::string out;
  std::size_t start = 0;
  while (start < valid.size()) {
    std::size_t end = std::min(valid.size(), start + kPiece);
    while (end < valid.size() && (static_cast<unsigned char>(valid[end]) & 0xC0) == 0x80) ++end;
    icu::UnicodeString piece =
        icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data() + start, static_cast<int32_t>(end - start)));
    map(piece).toUTF8String(out);
    start = end;
  }
  return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
  return map_case(text, [](icu::UnicodeString& s) -> icu::UnicodeString& { return s.toLower(icu::Locale::getRoot()); });
}

std::string to_upper(std::string_view text) {
  return map_case(text, [](icu::UnicodeString& s) -> icu::UnicodeString& { return s.toUpper(icu::Locale::getRoot()); });
}

// Changes only the bytes A to Z. Bytes of multi-byte UTF-8 characters lie outside that range and
// pass through untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace vocira_core::unicode
