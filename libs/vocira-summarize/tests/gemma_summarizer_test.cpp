// The summariser driven by a fake model: part splitting, progress, cancel,
// failures and the prompt it builds. The fake "tokenizes" one token per
// word and generates a scripted answer per pass.
#include "vocira/summarize/gemma.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "vocira/core/log.hpp"
#include "vocira/summarize/models.hpp"
#include "vocira/summarize/prompt.hpp"

namespace vocira_summarize {
namespace {

using vocira_core::Err;
using vocira_core::Result;

constexpr Token kEog = 1;
constexpr Token kWord = 7;     // every word of a text
constexpr Token kSpecial = 9;  // a framing marker read as special
constexpr Token kFiller = 20;  // generated when the script has run out
// Size of the fake's logits array, so generated ids must stay below it. spell() numbers from 30,
// which leaves 34 ids (30 to 63) for a script.
constexpr int kVocab = 64;

// What the fake saw, shared with the test after the model is released.
struct Record {
  // One entry per load attempt, including failed ones, because the loader records before it
  // decides to fail.
  std::vector<std::int32_t> gpu_layers;
  // One entry per decoder created, so its length is also the number of passes started.
  std::vector<std::uint32_t> n_ctx;
  std::vector<std::pair<std::string, bool>> tokenized;  // text, parse_special
  std::vector<std::vector<Token>> prompts;               // per pass
  int released = 0;
};

// A pass with no entry in answers ends at once with EOG, whereas an empty entry produces filler
// without end. Tokens missing from pieces read as "x".
struct Script {
  std::vector<std::vector<Token>> answers;  // per pass, generated in order
  std::map<Token, std::string> pieces;
  std::uint32_t n_ctx_train = 100000;
  bool fail_gpu = false, fail_cpu = false;
};

// Plays back a scripted answer: each decode call gives the next scripted token a logit of 100
// against 0 for the rest, so it is the clear top choice.
class FakeDecoder final : public Decoder {
 public:
  FakeDecoder(std::vector<Token> answer, Record& record) : answer_(std::move(answer)), record_(record) {
    logits_.assign(kVocab, 0.0f);
  }
  vocira_core::Status decode(std::span<const Token> tokens, std::uint32_t) override {
    // The first call is taken to be the complete prompt. If a prompt came in several calls, just
    // its first piece would be recorded and the answer would start too early.
    if (decoded_ == 0) record_.prompts.emplace_back(tokens.begin(), tokens.end());
    const Token next = decoded_ < answer_.size() ? answer_[decoded_] : kFiller;
    ++decoded_;
    std::fill(logits_.begin(), logits_.end(), 0.0f);
    logits_[size_t(next)] = 100.0f;
    return {};
  }
  const float* logits() const override { return logits_.data(); }

 private:
  std::vector<Token> answer_;
  Record& record_;
  std::vector<float> logits_;
  size_t decoded_ = 0;
};

class FakeModel final : public LanguageModel {
 public:
  FakeModel(const Script& script, Record& record) : script_(script), record_(record) {}
  ~FakeModel() override { ++record_.released; }
  std::uint32_t n_ctx_train() const override { return script_.n_ctx_train; }
  std::int32_t n_vocab() const override { return kVocab; }
  bool is_eog(Token token) const override { return token == kEog; }
  Result<std::vector<Token>> tokenize(std::string_view text, bool add_bos, bool parse_special) const override {
    record_.tokenized.emplace_back(std::string(text), parse_special);
    std::vector<Token> out;
    if (add_bos) out.push_back(2);
    // Special text counts as one token whatever its length, so framing adds little to the prompt
    // sizes.
    if (parse_special) return out.push_back(kSpecial), out;
    bool in_word = false;
    // Counts runs of non-blank characters: "[00:00] w w" gives three tokens, stamp included.
    for (char c : text) {
      const bool blank = c == ' ' || c == '\n';
      if (!blank && !in_word) out.push_back(kWord);
      in_word = !blank;
    }
    return out;
  }
  Result<std::string> token_to_piece(Token token) const override {
    auto it = script_.pieces.find(token);
    return it == script_.pieces.end() ? std::string("x") : it->second;
  }
  Result<std::unique_ptr<Decoder>> new_decoder(std::uint32_t n_ctx, std::uint32_t, int) const override {
    // Read before the push below, so the first pass gets answers[0].
    const size_t pass = record_.n_ctx.size();
    record_.n_ctx.push_back(n_ctx);
    std::vector<Token> answer = pass < script_.answers.size() ? script_.answers[pass] : std::vector<Token>{kEog};
    return std::unique_ptr<Decoder>(new FakeDecoder(std::move(answer), record_));
  }

 private:
  const Script& script_;
  Record& record_;
};

// script and record are declared before the summarizer and so destroyed after it, which keeps the
// references held by the fakes valid. The loader captures this, so a Harness must stay where it
// was built.
struct Harness {
  Script script;
  Record record;
  std::vector<int> progress;
  GemmaSummarizer summarizer{"/models/m.gguf", "engine", [this](const std::filesystem::path&, std::int32_t gpu)
                                 -> Result<std::unique_ptr<LanguageModel>> {
                               record.gpu_layers.push_back(gpu);
                               // A positive layer count stands for a GPU load and 0 for the
                               // processor, each with its own failure switch and message.
                               if (gpu > 0 ? script.fail_gpu : script.fail_cpu)
                                 return Err(std::string(gpu > 0 ? "no GPU" : "bad file"));
                               return std::unique_ptr<LanguageModel>(new FakeModel(script, record));
                             }};

  Result<vocira_core::meeting::GeneratedSummary, vocira_core::Error> run(
      std::string_view transcript, vocira_core::CancelFn cancel = nullptr,
      std::optional<std::string> language = std::nullopt) {
    return summarizer.summarize(transcript, language, [this](std::uint8_t p) { progress.push_back(p); },
                                cancel);
  }
};

// Yields n + 1 tokens in the fake, since the stamp is a word too: words(2999, "[00:00]") is 3,000
// tokens.
std::string words(int n, const std::string& stamp) {
  std::string line = stamp;
  for (int i = 0; i < n; ++i) line += " w";
  return line;
}

// Tokens whose pieces spell `text`, one new token per character, then EOG.
std::vector<Token> spell(Script& script, const std::string& text) {
  std::vector<Token> out;
  for (char c : text) {
    // Numbering continues from the pieces already present, so several answers can share one script
    // without clashing. The map should hold nothing but spelled pieces, or ids could collide.
    const Token id = 30 + Token(script.pieces.size());
    script.pieces[id] = std::string(1, c);
    out.push_back(id);
  }
  out.push_back(kEog);
  return out;
}

TEST(GemmaSummarizer, BlankTranscriptFailsWithoutLoading) {
  for (const char* transcript : {"", " \n\t\r\n  \n", "\n\n"}) {
    Harness h;
    auto result = h.run(transcript);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "there is nothing in this meeting to summarize");
    // An empty list shows that the loader was not even called.
    EXPECT_TRUE(h.record.gpu_layers.empty());
  }
}

TEST(GemmaSummarizer, ShortTranscriptIsOnePass) {
  Harness h;
  h.script.answers = {{}};
  // Pieces can be partial UTF-8; "é" arrives in two tokens.
  h.script.pieces = {{40, "# Ti"}, {41, "tle.\n\nbody "}, {42, "\xC3"}, {43, "\xA9"}};
  // The 40 after kEog must not show up in the result; it would add "# Ti" to the end of the body.
  h.script.answers[0] = {40, 41, 42, 43, kEog, 40};
  // The CRLF, the empty line and the blank line are there to be dropped: the user text expected
  // below has two lines joined by a single '\n'.
  auto result = h.run("[00:01] Speaker 1: hello there\r\n\n  \n[00:09] Speaker 2: bye", nullptr, "de");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->title, "Title");
  EXPECT_EQ(result->markdown, "body \xC3\xA9");
  EXPECT_EQ(result->chunks, 1u);
  EXPECT_EQ(h.progress, (std::vector<int>{0, 100}));
  ASSERT_EQ(h.record.n_ctx.size(), 1u);
  // The context is sized to the pass: prompt, up to 800 generated tokens, and 8 more.
  EXPECT_EQ(h.record.n_ctx[0], h.record.prompts[0].size() + 800 + 8);
  EXPECT_EQ(h.record.gpu_layers, (std::vector<std::int32_t>{2147483647}));
  EXPECT_EQ(h.record.released, 1);

  // The texts are tokenised as plain text; only the framing is special.
  const std::string system = std::string(prompt::NOTES_PROMPT) + prompt::language_line("de");
  const std::string user = "[00:01] Speaker 1: hello there\n[00:09] Speaker 2: bye";
  const std::vector<std::pair<std::string, bool>> framing = {
      {"<|turn>system\n", true}, {system, false}, {"<turn|>\n<|turn>user\n", true},
      {user, false},             {"<turn|>\n<|turn>model\n", true}};
  ASSERT_GE(h.record.tokenized.size(), framing.size());
  // Compares the last five calls, so tokenizing done before the prompt is built does not affect
  // the check.
  EXPECT_EQ(std::vector(h.record.tokenized.end() - 5, h.record.tokenized.end()), framing);
}

TEST(GemmaSummarizer, LongTranscriptIsSplitAndMerged) {
  Harness h;
  h.script.answers = {spell(h.script, "one"), spell(h.script, "two"), spell(h.script, "# Merged\nall")};
  // With their stamps the lines are 3,000 and 3,001 tokens, together one over the 6,000 that fit
  // in a part.
  const std::string transcript = words(2999, "[00:00]") + "\n" + words(3000, "[00:10]");
  auto result = h.run(transcript);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->chunks, 2u);
  EXPECT_EQ(result->title, "Merged");
  EXPECT_EQ(result->markdown, "all");
  // Three passes, two parts and the merge, give 100/3 and 200/3 rounded down, then 100.
  EXPECT_EQ(h.progress, (std::vector<int>{0, 33, 66, 100}));
  ASSERT_EQ(h.record.n_ctx.size(), 3u);
  // Part passes reserve 400 tokens for the answer; the merge pass below reserves 800, like a
  // one-pass summary.
  EXPECT_EQ(h.record.n_ctx[0], h.record.prompts[0].size() + 400 + 8);
  EXPECT_EQ(h.record.n_ctx[2], h.record.prompts[2].size() + 800 + 8);
  // The merge pass reads the part notes under their ranges.
  bool merged_input = false;
  // Each part holds one stamped line, so its range starts and ends at the same time. The notes
  // must also be tokenized as plain text.
  for (const auto& [text, special] : h.record.tokenized)
    merged_input |= text == "# [00:00\u201300:00]\n\none\n\n# [00:10\u201300:10]\n\ntwo" && !special;
  EXPECT_TRUE(merged_input);
}

TEST(GemmaSummarizer, PartsCloseAtTheTokenBudget) {
  const struct {
    std::vector<int> line_tokens;
    size_t parts;
  } cases[] = {
      {{3000, 3000}, 1},          // 6,000 exactly fits
      {{3000, 3001}, 2},          // one over
      {{7000}, 1},                // an oversized line stands alone
      {{10, 7000, 10}, 3},
      {{2000, 2000, 2000, 1}, 2},
  };
  for (const auto& c : cases) {
    Harness h;
    std::string transcript;
    // n - 1 words plus the stamp make exactly n tokens.
    for (int n : c.line_tokens) transcript += words(n - 1, "[00:00]") + "\n";
    ASSERT_TRUE(h.run(transcript));
    // A single part needs no merge; otherwise there is one pass per part plus the merge, so three
    // parts take four passes.
    const size_t passes = c.parts == 1 ? 1 : c.parts + 1;
    EXPECT_EQ(h.record.n_ctx.size(), passes) << c.line_tokens.size();
  }
}

TEST(GemmaSummarizer, CancelStopsAtTheNextSixteenthToken) {
  Harness h;
  // 100 tokens without EOG keep the answer running past token 16, so the pass cannot finish before
  // the cancel takes effect.
  h.script.answers = {std::vector<Token>(100, kFiller)};
  int asked = 0;
  const std::string transcript =
      words(5000, "[00:00]") + "\n" + words(5000, "[00:10]") + "\n" + words(5000, "[00:20]");
  // Asked before the part, then at tokens 0 and 16: stop at the third ask.
  auto result = h.run(transcript, [&] { return ++asked == 3; });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_cancelled());
  EXPECT_EQ(asked, 3);
  // Two 5,001-token lines exceed one part, so the transcript has three parts, yet just the first
  // got a decoder.
  EXPECT_EQ(h.record.n_ctx.size(), 1u);
  EXPECT_EQ(h.progress, (std::vector<int>{0}));
  EXPECT_EQ(h.record.released, 1);
}

TEST(GemmaSummarizer, FallsBackToTheProcessorWithoutAWarning) {
  vocira_core::log::Capture capture;
  Harness h;
  h.script.fail_gpu = true;
  ASSERT_TRUE(h.run("[00:00] Speaker 1: hi"));
  // The first attempt asks for the largest 32-bit layer count, the second for 0.
  EXPECT_EQ(h.record.gpu_layers, (std::vector<std::int32_t>{2147483647, 0}));
  EXPECT_TRUE(capture.messages("vocira_summarize", spdlog::level::warn).empty());
  const auto notes = capture.messages("vocira_summarize", spdlog::level::info);
  EXPECT_NE(std::find(notes.begin(), notes.end(), "the summary model runs on the processor (no GPU)"), notes.end());

  Harness broken;
  broken.script.fail_gpu = broken.script.fail_cpu = true;
  auto result = broken.run("[00:00] Speaker 1: hi");
  ASSERT_FALSE(result);
  // When both loads fail, the error of the second attempt is the one reported, not "no GPU".
  EXPECT_EQ(result.error().text, "bad file");
}

TEST(GemmaSummarizer, PartTooLongForTheModelFailsTheSummary) {
  Harness h;
  // Going by the part size checked above (prompt + 400 + 8), 420 leaves room for 12 prompt tokens,
  // fewer than the 21 of the first line alone.
  h.script.n_ctx_train = 420;
  auto result = h.run(words(20, "[00:00]") + "\n" + words(5990, "[00:10]"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "this part of the meeting is too long for the summary model");
  EXPECT_EQ(h.record.released, 1);
}

TEST(GemmaSummarizer, AnswerWithoutEndIsCutAtTheLimit) {
  Harness h;
  h.script.answers = {{}};  // filler forever
  auto result = h.run("[00:00] Speaker 1: hi");
  ASSERT_TRUE(result);
  // Filler has no piece and reads as "x", so the length of the text equals the number of generated
  // tokens: the 800 limit.
  EXPECT_EQ(result->markdown, std::string(800, 'x'));
}

TEST(Models, EngineIdAndPath) {
  // The id carries the file stem without ".gguf" and 12 characters of the revision, so changing
  // either one changes it.
  EXPECT_EQ(models::engine_id(), "gemma-4-E2B-it-Q4_K_M@0314792d7f1f");
  EXPECT_EQ(models::model_path("/m"), std::filesystem::path("/m/gemma-4-E2B-it-Q4_K_M.gguf"));
  EXPECT_FALSE(models::is_downloaded("/nonexistent-folder"));
  // Without a downloaded model the factory returns an empty result.
  EXPECT_FALSE(summarizer("/nonexistent-folder"));
}

}  // namespace
}  // namespace vocira_summarize
