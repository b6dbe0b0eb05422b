// What the meeting integration programs share: a speech engine that writes
// one segment per stretch of sound, a scripted notes writer, and the real
// parts (the diarizer helper, the sound server's microphone) put in place.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "vocira/desktop/meeting.hpp"
#include "vocira/desktop/pipeline.hpp"

namespace vocira_desktop_lib::meeting::testing {

// Segments where the audio is loud, in stretches of at most 3 s; it can be
// told to hang until cancelled, as a slow model would.
class SoundTranscriber : public vocira_core::engine::Transcriber {
 public:
  std::string id() const override { return "local:small"; }
  vocira_core::Result<std::vector<vocira_core::meeting::TimedSegment>, vocira_core::Error> transcribe_timed(
      std::span<const float> samples, const vocira_core::engine::TranscribeOptions&) override {
    while (hang) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<vocira_core::meeting::TimedSegment> out;
    constexpr std::size_t kChunk = 8000;  // half a second
    for (std::size_t at = 0; at + kChunk <= samples.size(); at += kChunk) {
      double sum = 0;
      for (std::size_t i = at; i < at + kChunk; ++i) sum += static_cast<double>(samples[i]) * samples[i];
      if (std::sqrt(sum / kChunk) < 0.01) continue;
      const std::uint64_t start = at / 16, end = (at + kChunk) / 16;
      if (!out.empty() && out.back().end_ms == start && end - out.back().start_ms <= 3000) {
        out.back().end_ms = end;
      } else {
        out.push_back({start, end, "We should look at the plan again."});
      }
    }
    return out;
  }
  vocira_core::Result<std::string, vocira_core::Error> transcribe(
      std::span<const float>, const vocira_core::engine::TranscribeOptions&) override {
    return std::string();
  }
  std::atomic<bool> hang{false};
};

class NotesWriter : public vocira_core::meeting::Summarizer {
 public:
  vocira_core::Result<vocira_core::meeting::GeneratedSummary, vocira_core::Error> summarize(
      std::string_view transcript, const std::optional<std::string>&, const vocira_core::ProgressFn& progress,
      const vocira_core::CancelFn&) override {
    progress(100);
    return vocira_core::meeting::GeneratedSummary{
        "- Speaker 1 opened (" + std::to_string(transcript.size()) + " characters of transcript).",
        std::string("Plan review"), 1};
  }
};

// Real microphone, the built diarizer helper (its speaker models are not
// read by it, any folder does), the given engine and notes writer, and jobs
// on threads the caller joins.
inline void install(std::shared_ptr<vocira_core::engine::Transcriber> engine, const std::filesystem::path& model_dir,
                    std::function<void(std::function<void()>)> run_blocking) {
  Seams seams;
  seams.diarizer_setup = [model_dir](const std::filesystem::path&) -> std::optional<DiarizerSetup> {
    return DiarizerSetup{VOCIRA_DIARIZER_PATH, model_dir};
  };
  seams.summarizer = [](const std::filesystem::path&) -> std::optional<SummarizerSetup> {
    return SummarizerSetup{std::make_shared<NotesWriter>(), "notes-test@1"};
  };
  seams.run_blocking = std::move(run_blocking);
  set_seams(std::move(seams));
  pipeline::Seams pipeline_seams;
  pipeline_seams.load_engine = [engine](const std::filesystem::path&, const std::string&)
      -> vocira_core::Result<pipeline::EnginePtr> { return engine; };
  pipeline::set_seams(std::move(pipeline_seams));
}

// Plays `text` spoken by `voice` into the virtual microphone and waits.
inline int say(const std::string& voice, const std::string& text) {
  const std::string command = "espeak-ng -v " + voice + " --stdout '" + text + "' | paplay --device=virt_sink";
  return std::system(command.c_str());
}

}  // namespace vocira_desktop_lib::meeting::testing
