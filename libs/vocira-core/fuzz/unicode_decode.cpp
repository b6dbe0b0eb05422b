// Any bytes as UTF-8: lossy decoding matches ICU's substitution of U+FFFD
// for each maximal invalid sequence, and the text helpers keep their promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unicode/unistr.h>

#include "vocira/core/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace u = vocira_core::unicode;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string repaired = u::to_valid_utf8(text);
  std::string by_icu;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toUTF8String(by_icu);
  if (repaired != by_icu) std::abort();
  // The second test works both ways: valid text must come back unchanged, and invalid text must
  // change. A lone byte FF, for instance, becomes the three bytes EF BF BD.
  if (!u::is_valid_utf8(repaired) || u::is_valid_utf8(text) != (repaired == text)) std::abort();
  if (u::encode(u::decode_lossy(text)) != repaired) std::abort();

  const std::string trimmed = u::trim(repaired);
  if (u::trim(trimmed) != trimmed) std::abort();
  // Checks the splitter against a separate walk over the code points: its joined pieces must equal
  // the text with all white space dropped. For "a b" both sides give "ab".
  std::string joined;
  for (const std::string& piece : u::split_white_space(repaired)) {
    if (piece.empty() || u::trim(piece) != piece) std::abort();
    joined += piece;
  }
  std::string without_blanks;
  std::size_t pos = 0;
  while (pos < repaired.size()) {
    const char32_t c = u::next_code_point(repaired, pos);
    if (!u::is_white_space(c)) u::append_utf8(without_blanks, c);
  }
  if (joined != without_blanks) std::abort();
  // Case mapping gets the raw bytes, not the repaired text, so it has to cope with invalid input
  // itself.
  if (!u::is_valid_utf8(u::to_lower(text)) || !u::is_valid_utf8(u::to_upper(text))) std::abort();
  return 0;
}
