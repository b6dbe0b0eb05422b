// Time to write the notes of a one-hour meeting, as the summariser writes
// them: a transcript of about 6,000 tokens in one pass, the notes prompt, the
// chat framing and the sampler of gemma::generate, on the thread count the
// application uses, with at most 500 new tokens.
//   vocira_notes_bench MODEL.gguf [prompt_tokens=6000] [new_tokens=500]
// Prints the prompt and generation speeds and the total time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vocira/summarize/gemma.hpp"
#include "vocira/summarize/language_model.hpp"
#include "vocira/summarize/prompt.hpp"

namespace {

using vocira_summarize::Decoder;
using vocira_summarize::LanguageModel;
using vocira_summarize::Token;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Times the decodes of the model it wraps: the first is the prompt.
struct Timings {
  // Both count tokens given to decode(), so an end-of-generation token, which generate() samples
  // but does not decode, is not among new_tokens.
  size_t prompt_tokens = 0, new_tokens = 0;
  Clock::duration prompt{}, generation{};
};

// Passes each call on and adds its duration to the shared Timings, so generate() can be measured
// unchanged.
class TimedDecoder final : public Decoder {
 public:
  TimedDecoder(std::unique_ptr<Decoder> inner, Timings& t) : inner_(std::move(inner)), t_(t) {}
  vocira_core::Status decode(std::span<const Token> tokens, std::uint32_t pos0) override {
    const auto start = Clock::now();
    auto ok = inner_->decode(tokens, pos0);
    const auto took = Clock::now() - start;
    // Position 0 marks the prompt, because generate() decodes it whole in one call; the new tokens
    // follow one per call from position prompt.size() on. Sampling and the conversion to text
    // happen between these calls and show up only in the total.
    if (pos0 == 0) {
      t_.prompt += took;
      t_.prompt_tokens += tokens.size();
    } else {
      t_.generation += took;
      t_.new_tokens += tokens.size();
    }
    return ok;
  }
  const float* logits() const override { return inner_->logits(); }

 private:
  std::unique_ptr<Decoder> inner_;
  // Owned by main(); it must outlive this decoder.
  Timings& t_;
};

// Hands everything to the inner model except new_decoder(), whose result it wraps so that the
// decodes of generate() are timed.
class TimedModel final : public LanguageModel {
 public:
  TimedModel(std::unique_ptr<LanguageModel> inner, Timings& t) : inner_(std::move(inner)), t_(t) {}
  std::uint32_t n_ctx_train() const override { return inner_->n_ctx_train(); }
  std::int32_t n_vocab() const override { return inner_->n_vocab(); }
  bool is_eog(Token token) const override { return inner_->is_eog(token); }
  vocira_core::Result<std::vector<Token>> tokenize(std::string_view text, bool add_bos,
                                                   bool parse_special) const override {
    return inner_->tokenize(text, add_bos, parse_special);
  }
  vocira_core::Result<std::string> token_to_piece(Token token) const override { return inner_->token_to_piece(token); }
  vocira_core::Result<std::unique_ptr<Decoder>> new_decoder(std::uint32_t n_ctx, std::uint32_t n_batch,
                                                            int n_threads) const override {
    // Shows what generate() chose: the context is the prompt, the new tokens and its small margin
    // together.
    std::printf("threads %d, context %u\n", n_threads, n_ctx);
    auto inner = inner_->new_decoder(n_ctx, n_batch, n_threads);
    // A failure goes back as it is; only a successful result may be moved from below.
    if (!inner) return inner;
    return std::unique_ptr<Decoder>(new TimedDecoder(std::move(*inner), t_));
  }

 private:
  std::unique_ptr<LanguageModel> inner_;
  Timings& t_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODEL.gguf [prompt_tokens] [new_tokens]\n", argv[0]);
    return 2;
  }
  const size_t want = argc > 2 ? size_t(std::atoi(argv[2])) : 6000;
  const auto max_new = std::uint32_t(argc > 3 ? std::atoi(argv[3]) : 500);
  // Zero GPU layers is also what summarize() asks for when its first load fails.
  auto loaded = vocira_summarize::load_gemma(argv[1], 0);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  Timings timings;
  // Declared after timings, so the wrapper that refers to it is destroyed first.
  TimedModel model(std::move(*loaded), timings);

  // Transcript lines of a meeting until the prompt holds about `want` tokens.
  const char* lines[] = {
      "Speaker 1: Good morning, everyone. Shall we start with the numbers from last month?",
      "Speaker 2: Sales were up four percent, but the returns in the north region doubled.",
      "Speaker 3: The new supplier delivered late twice, which explains part of the returns.",
      "Speaker 1: Then we should review the contract before the end of the quarter.",
  };
  std::string transcript;
  size_t tokens = 0;
  // Whole lines are added, so the transcript passes `want` by less than one line. The reported
  // prompt is longer still, since the instructions and the chat framing come on top.
  for (int i = 0; tokens < want; ++i) {
    char stamp[32];
    // Lines are 15 seconds apart: i = 250 is 3750 s and gives [01:02:30].
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ", i * 15 / 3600, i * 15 / 60 % 60, i * 15 % 60);
    const std::string line = std::string(stamp) + lines[i % 4] + "\n";
    transcript += line;
    tokens += model.tokenize(line, false, false)->size();
  }

  // The total covers tokenising, creating the decoder, decoding and sampling, but not loading the
  // model. The null cancel function means generate() never asks whether to stop.
  const auto start = Clock::now();
  auto notes =
      vocira_summarize::gemma::generate(model, vocira_summarize::prompt::NOTES_PROMPT, transcript, max_new, nullptr);
  const double total = seconds(Clock::now() - start);
  if (!notes) {
    std::fprintf(stderr, "%s\n", notes.error().text.c_str());
    return 1;
  }
  // When the first sampled token already ends the answer, nothing is decoded after the prompt and
  // the generation time is 0; the floor of 1e-9 below then makes the speed 0 rather than a
  // division by zero.
  const double prompt_s = seconds(timings.prompt), gen_s = seconds(timings.generation);
  std::printf("prompt %zu tokens %.1f s (%.1f tok/s), generation %zu tokens %.1f s (%.1f tok/s), total %.1f s\n",
              timings.prompt_tokens, prompt_s, double(timings.prompt_tokens) / prompt_s, timings.new_tokens, gen_s,
              double(timings.new_tokens) / std::max(gen_s, 1e-9), total);
  return 0;
}
