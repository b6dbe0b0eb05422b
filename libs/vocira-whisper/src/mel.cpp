#include "vocira/whisper/mel.hpp"

namespace vocira_whisper {

vocira_core::Result<Mel> log_mel_spectrogram(std::span<const float>, const MelFilters&, int) {
  return vocira_core::Err(std::string("not implemented"));
}

}  // namespace vocira_whisper
