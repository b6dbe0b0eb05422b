// Unicode text helpers on ICU. All text is UTF-8 in std::string; "white space"
// always means the Unicode White_Space property, never just ASCII blanks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vocira_core::unicode {

// U+FFFD, which stands in for bytes that are not valid UTF-8.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Unicode White_Space property (space, tabs, line breaks, NBSP, U+3000, ...).
bool is_white_space(char32_t c);
// Alphabetic or numeric (general categories Nd, Nl, No), as Unicode defines them.
bool is_alphanumeric(char32_t c);

// Decodes the code point that starts at byte `pos` and moves `pos` past it.
// An invalid or truncated sequence yields U+FFFD and advances past the
// maximal invalid prefix (at least one byte). Requires pos < text.size().
char32_t next_code_point(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view text);
// Replaces every invalid sequence with U+FFFD.
std::string to_valid_utf8(std::string_view text);
std::u32string decode_lossy(std::string_view text);
std::string encode(std::u32string_view text);
void append_utf8(std::string& out, char32_t c);

// Removes white space from both ends (and, for the one-sided forms, one end).
std::string trim(std::string_view text);
std::string trim_start(std::string_view text);
std::string trim_end(std::string_view text);
// The non-empty pieces between runs of white space.
std::vector<std::string> split_white_space(std::string_view text);

// The number of words: pieces between runs of white space. The one
// definition of a word count (the interface counts the same way).
std::size_t count_words(std::string_view text);

// Full case mappings in the root locale ("ß" upper-cases to "SS", final
// sigma is handled). Invalid input bytes become U+FFFD first.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Lower-cases A-Z only; every other byte stays as it is.
std::string ascii_lower(std::string_view text);

}  // namespace vocira_core::unicode
