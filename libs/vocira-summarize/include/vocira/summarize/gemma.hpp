// Meeting notes written on this machine by the Gemma summary model: a short
// transcript in one pass, a long one in parts of at most 6,000 tokens whose
// notes a final pass merges.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vocira/core/engine.hpp"
#include "vocira/core/result.hpp"
#include "vocira/summarize/language_model.hpp"

namespace vocira_summarize {

inline constexpr std::uint32_t kPartTokenBudget = 6000;
inline constexpr std::uint32_t kOnePassTokens = 800;
inline constexpr std::uint32_t kPartTokens = 400;
inline constexpr std::uint32_t kMergeTokens = 800;
inline constexpr std::int32_t kAllGpuLayers = 2147483647;

// Starts the inference runtime once per process and answers whether it is
// usable; later calls give the first answer.
bool engine_available();

namespace gemma {

// One generation: the system and user texts in the chat framing, at most
// max_tokens new tokens, stopping early at an end-of-generation token. The
// framing's markers are the only special tokens: the texts themselves are
// tokenised as plain text, so a transcript cannot open or close a turn.
vocira_core::Result<std::string, vocira_core::Error> generate(const LanguageModel& model, std::string_view system,
                                                              std::string_view user, std::uint32_t max_tokens,
                                                              const vocira_core::CancelFn& cancel);

}  // namespace gemma

class GemmaSummarizer final : public vocira_core::meeting::Summarizer {
 public:
  // The loader is the Gemma runtime except in tests.
  GemmaSummarizer(std::filesystem::path model_path, std::string engine_id,
                  ModelLoader loader = load_gemma);

  const std::filesystem::path& model_path() const { return model_path_; }
  const std::string& engine_id() const { return engine_id_; }

  // Loads the model, writes the notes, releases the model. Errors: see the
  // texts in gemma.cpp; cancelled when `cancel` answered true.
  vocira_core::Result<vocira_core::meeting::GeneratedSummary, vocira_core::Error> summarize(
      std::string_view transcript, const std::optional<std::string>& language, const vocira_core::ProgressFn& progress,
      const vocira_core::CancelFn& cancel) override;

 private:
  std::filesystem::path model_path_;
  std::string engine_id_;
  ModelLoader loader_;
};

// A summariser for the installed model, when the machine has the memory
// for it and the model is downloaded; else nothing.
std::optional<GemmaSummarizer> summarizer(const std::filesystem::path& models_dir);

}  // namespace vocira_summarize
