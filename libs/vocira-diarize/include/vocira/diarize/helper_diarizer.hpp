// Speaker labelling through the vocira-diarizer helper program: one child
// process per call, fed one request, read line by line, killed on cancel.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vocira/core/engine.hpp"

namespace vocira_diarize {

class HelperDiarizer final : public vocira_core::meeting::Diarizer {
 public:
  HelperDiarizer(std::filesystem::path helper, std::filesystem::path model_dir)
      : helper(std::move(helper)), model_dir(std::move(model_dir)) {}

  // "helper:community-1".
  std::string id() const override;

  // Runs the helper over the recording at `wav` (an absolute path) and
  // returns its turns, each starting before it ends, sorted by start then
  // end. Blocks; both callables are called on the calling thread only, and
  // `cancel` is asked at least every 100 ms until the helper has ended.
  vocira_core::Result<std::vector<vocira_core::meeting::SpeakerTurn>, vocira_core::Error> diarize(
      const std::filesystem::path& wav, const vocira_core::meeting::DiarizeOptions& options,
      const vocira_core::ProgressFn& progress, const vocira_core::CancelFn& cancel) override;

  std::filesystem::path helper;
  std::filesystem::path model_dir;
};

}  // namespace vocira_diarize
