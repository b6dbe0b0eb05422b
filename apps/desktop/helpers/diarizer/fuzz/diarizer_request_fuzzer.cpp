// Any bytes as a request: parsing and the value checks never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vocira/diarizer/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = vocira_diarizer::parse_request(text);
  if (request) (void)vocira_diarizer::validate_request(*request);
  return 0;
}
