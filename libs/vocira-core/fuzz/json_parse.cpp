// Any bytes as JSON text: the strict reader agrees with nlohmann's own
// parser except where it is stricter on purpose, and whatever it accepts is
// written back in a form it reads as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vocira/core/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vocira_core::json::Json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = vocira_core::json::parse_strict(text);
  if (!strict) {
    if (strict.error().empty()) std::abort();
    return 0;
  }
  // Accepted text is always accepted by the plain parser, with the same value.
  const Json plain = Json::parse(text.begin(), text.end(), nullptr, false);
  if (plain.is_discarded() || plain != *strict) std::abort();

  for (const std::string& written : {vocira_core::json::dump_compact(*strict), vocira_core::json::dump_pretty(*strict)}) {
    auto again = vocira_core::json::parse_strict(written);
    if (!again || *again != *strict) std::abort();
  }
  return 0;
}
