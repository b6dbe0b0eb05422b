// Any bytes given as a model file: loading must fail cleanly or give a model
// whose state can run without reading outside the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "vocira/whisper/model.hpp"
#include "vocira/whisper/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto model = vocira_whisper::Model::load_from_memory(std::span<const uint8_t>(data, size));
  if (!model) return 0;
  const auto& h = (*model)->hparams();
  if (h.n_audio_ctx > 64) return 0;  // keep each run short; the loader is what is under test
  auto state = vocira_whisper::State::create(*model);
  if (!state) return 0;
  vocira_whisper::Mel mel;
  mel.n_mel = h.n_mels;
  mel.n_len = 2 * h.n_audio_ctx;
  mel.n_len_org = mel.n_len;
  mel.data.assign(size_t(mel.n_mel) * size_t(mel.n_len), 0.25f);
  if (!(*state)->encode(mel, 0, 1)) return 0;
  const int32_t tokens[2] = {0, h.n_vocab - 1};
  (void)(*state)->decode(std::span<const int32_t>(tokens, h.n_text_ctx >= 2 ? 2 : 1), 0, 1, true);
  return 0;
}
