// Feeds arbitrary bytes (transcripts come from engines and the cloud) to the
// dictation clean-up. The first byte picks the switches. The result must be
// valid UTF-8 with single spaces between words and none at either end.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vocira/core/cleanup.hpp"
#include "vocira/core/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool remove_fillers = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string out = vocira_core::text::cleanup(text, remove_fillers, false);
  if (!vocira_core::unicode::is_valid_utf8(out)) std::abort();
  if (out.find("  ") != std::string::npos) std::abort();
  if (!out.empty() && (out.front() == ' ' || out.back() == ' ')) std::abort();
  if (vocira_core::unicode::trim(out) != out) std::abort();
  return 0;
}
