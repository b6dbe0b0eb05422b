// The Gemma runtime behind the LanguageModel interface.
#include "vocira/gemma/context.hpp"
#include "vocira/gemma/model.hpp"
#include "vocira/summarize/language_model.hpp"

namespace vocira_summarize {
namespace {

using vocira_core::Err;
using vocira_core::Result;

// Wraps one inference context as a Decoder. Both calls forward straight to it, and logits()
// returns the context's own pointer, with no copy kept here.
class GemmaDecoder final : public Decoder {
 public:
  explicit GemmaDecoder(std::unique_ptr<vocira_gemma::Context> ctx) : ctx_(std::move(ctx)) {}
  vocira_core::Status decode(std::span<const Token> tokens, std::uint32_t pos0) override {
    return ctx_->decode(tokens, pos0);
  }
  const float* logits() const override { return ctx_->logits(); }

 private:
  std::unique_ptr<vocira_gemma::Context> ctx_;
};

// Adapts a loaded Gemma model, which it owns, to LanguageModel. Decoders come from new_decoder,
// and errors travel back as Result values.
class GemmaModel final : public LanguageModel {
 public:
  explicit GemmaModel(std::unique_ptr<vocira_gemma::Model> model) : model_(std::move(model)) {}
  std::uint32_t n_ctx_train() const override { return model_->config().n_ctx_train; }
  std::int32_t n_vocab() const override { return model_->vocab().size(); }
  bool is_eog(Token token) const override { return model_->vocab().is_eog(token); }
  Result<std::vector<Token>> tokenize(std::string_view text, bool add_bos, bool parse_special) const override {
    return model_->vocab().tokenize(text, add_bos, parse_special);
  }
  Result<std::string> token_to_piece(Token token) const override {
    // Valid ids run from 0 to n_vocab() - 1. With 64 entries, 63 passes while 64 and -1 come back
    // as errors without reaching the vocabulary lookup.
    if (token < 0 || token >= n_vocab()) return Err("invalid token id " + std::to_string(token));
    return model_->vocab().token_to_piece(token, false);
  }
  Result<std::unique_ptr<Decoder>> new_decoder(std::uint32_t n_ctx, std::uint32_t n_batch,
                                               int n_threads) const override {
    // The context is built from *model_, which stays owned by this object, while the new decoder
    // takes ownership of the context itself.
    auto ctx = vocira_gemma::Context::create(*model_, {n_ctx, n_batch, n_threads});
    if (!ctx) return Err(ctx.error());
    return std::unique_ptr<Decoder>(new GemmaDecoder(std::move(*ctx)));
  }

 private:
  std::unique_ptr<vocira_gemma::Model> model_;
};

}  // namespace

// Callers receive the model as a LanguageModel, so the Gemma types stay inside this translation
// unit. A load failure returns the runtime's own error.
Result<std::unique_ptr<LanguageModel>> load_gemma(const std::filesystem::path& path,
                                                  std::int32_t n_gpu_layers) {
  auto model = vocira_gemma::Model::load(path.string(), n_gpu_layers);
  if (!model) return Err(model.error());
  return std::unique_ptr<LanguageModel>(new GemmaModel(std::move(*model)));
}

}  // namespace vocira_summarize
