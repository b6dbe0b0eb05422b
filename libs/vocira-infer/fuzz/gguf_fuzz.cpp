// Any bytes given to the GGUF reader give a file or an error, never a crash.
#include <cstddef>
#include <cstdint>

#include "vocira/infer/gguf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = vocira_infer::gguf::File::parse({data, size});
  if (file) {
    for (const auto& key : file->keys()) {
      const auto* value = file->find(key);
      for (uint64_t k = 0; k < value->count && k < 16 && !value->raw.empty(); ++k) (void)value->number_at(k);
    }
    for (const auto& t : file->tensors()) (void)(t.nbytes ? t.data[t.nbytes - 1] : 0);
  }
  return 0;
}
