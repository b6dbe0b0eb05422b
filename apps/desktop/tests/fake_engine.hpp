// A speech engine that recognises nothing, for tests that only need one loaded.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vocira/core/engine.hpp"

namespace vocira_desktop_lib::testing {

class SilentEngine : public vocira_core::engine::Transcriber {
 public:
  std::string id() const override { return "silent"; }
  // Both calls ignore the samples and the options and succeed, so a caller gets an empty result
  // rather than an error and its failure path is never taken.
  vocira_core::Result<std::vector<vocira_core::meeting::TimedSegment>, vocira_core::Error> transcribe_timed(
      std::span<const float>, const vocira_core::engine::TranscribeOptions&) override {
    return std::vector<vocira_core::meeting::TimedSegment>{};
  }
  vocira_core::Result<std::string, vocira_core::Error> transcribe(
      std::span<const float>, const vocira_core::engine::TranscribeOptions&) override {
    return std::string();
  }
};

// Typed as the base class, as code that holds an engine wants it; each call makes a separate one.
inline std::shared_ptr<vocira_core::engine::Transcriber> silent_engine() { return std::make_shared<SilentEngine>(); }

}  // namespace vocira_desktop_lib::testing
