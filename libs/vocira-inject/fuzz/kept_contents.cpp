// The clipboard keeper's standard input: what a decoded hand-over holds
// encodes back to the same stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kept_contents.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  auto decoded = vocira_inject::decode_kept(stream);
  if (decoded && vocira_inject::encode_kept(*decoded) != stream) std::abort();
  return 0;
}
