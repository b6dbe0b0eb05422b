/*
 * Adapts the audio library's recorder to the Capture interface. Both starters open the recorder
 * first and wrap it only on success, so no RecorderCapture is built from a failed start and the
 * audio error reaches the caller unchanged. The streaming starter also gives the recorder a sink
 * for its chunks, where the plain one passes nullopt.
 */
#include "vocira/desktop/pipeline_capture.hpp"

namespace vocira_desktop_lib::pipeline {
namespace {

class RecorderCapture final : public Capture {
 public:
  explicit RecorderCapture(vocira_audio::Recorder recorder) : recorder_(std::move(recorder)) {}
  float level() const override { return recorder_.level(); }
  std::chrono::steady_clock::time_point started() const override { return recorder_.started(); }
  vocira_core::Result<vocira_audio::Recording, vocira_audio::AudioError> stop() override { return recorder_.stop(); }

 private:
  vocira_audio::Recorder recorder_;
};

}  // namespace

vocira_core::Result<std::unique_ptr<Capture>, vocira_audio::AudioError> start_recorder(
    std::optional<std::string> device) {
  auto recorder = vocira_audio::Recorder::start_inner(std::move(device), std::nullopt, true);
  if (!recorder) return vocira_core::Err(recorder.error());
  // The unique_ptr<Capture> is spelled out so that the derived pointer is converted before the
  // Result wraps it.
  return std::unique_ptr<Capture>(std::make_unique<RecorderCapture>(std::move(*recorder)));
}

vocira_core::Result<std::unique_ptr<Capture>, vocira_audio::AudioError> start_streaming_recorder(
    std::optional<std::string> device, vocira_audio::ChunkSink chunks) {
  auto recorder = vocira_audio::Recorder::start_inner(std::move(device), std::move(chunks), true);
  if (!recorder) return vocira_core::Err(recorder.error());
  return std::unique_ptr<Capture>(std::make_unique<RecorderCapture>(std::move(*recorder)));
}

}  // namespace vocira_desktop_lib::pipeline
