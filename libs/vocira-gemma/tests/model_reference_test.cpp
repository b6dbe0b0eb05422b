// The runtime against the reference library's outputs on the four
// random-weight models: model facts, tokenisation, pieces, teacher-forced
// logits, greedy and sampled generation, and the sampler cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/reference.hpp"
#include "vocira/gemma/context.hpp"
#include "vocira/gemma/model.hpp"
#include "vocira/gemma/sampler.hpp"

namespace vocira_gemma {
namespace {

using testing::gemma_data_dir;
using testing::hex;
using testing::read_json;

// Returns null after recording a failure. The checks are EXPECT because the fatal ASSERT macros
// cannot be used in a function that returns a value.
std::unique_ptr<Model> load_reference(const std::string& types) {
  std::string error;
  const std::string path = testing::reference_model(types, error);
  EXPECT_FALSE(path.empty()) << error;
  if (path.empty()) return nullptr;
  auto model = Model::load(path);
  EXPECT_TRUE(model) << (model ? "" : model.error());
  return model ? std::move(*model) : nullptr;
}

class ReferenceModel : public ::testing::TestWithParam<std::string> {
 protected:
  // Runs before each test, so each gets a freshly loaded model. A skip or a fatal failure here
  // keeps the test body from running, which is why the bodies use model_ without a check.
  void SetUp() override {
    if (!gemma_data_dir()) GTEST_SKIP() << "VOCIRA_SHARED is not set";
    model_ = load_reference(GetParam());
    ASSERT_TRUE(model_);
  }
  std::unique_ptr<Model> model_;
};

TEST_P(ReferenceModel, FactsMatch) {
  const auto facts = read_json("models.json").at(GetParam()).at("facts");
  const Vocab& vocab = model_->vocab();
  EXPECT_EQ(model_->config().n_ctx_train, facts.at("n_ctx_train").get<uint32_t>());
  EXPECT_EQ(vocab.size(), facts.at("n_vocab").get<int>());
  EXPECT_EQ(model_->config().n_embd, facts.at("n_embd").get<int>());
  EXPECT_EQ(model_->config().n_layer, facts.at("n_layer").get<int>());
  EXPECT_EQ(model_->config().n_head[0], facts.at("n_head").get<int>());
  EXPECT_EQ(vocab.bos(), facts.at("bos").get<int>());
  EXPECT_EQ(vocab.eos(), facts.at("eos").get<int>());
  EXPECT_EQ(vocab.add_bos(), facts.at("add_bos").get<bool>());
  EXPECT_EQ(vocab.add_eos(), facts.at("add_eos").get<bool>());
  // Collected in ascending id order, and the comparison is order-sensitive, so the recorded list
  // must be ascending too.
  std::vector<int> eog;
  for (Token id = 0; id < vocab.size(); ++id)
    if (vocab.is_eog(id)) eog.push_back(id);
  EXPECT_EQ(eog, facts.at("eog").get<std::vector<int>>());
  // Each key is a flag value written as a decimal string, with the ids that carry it. Just the
  // control and user-defined flags are compared; others, such as unused, are masked out.
  for (const auto& [bits, ids] : facts.at("attr_not_normal_or_byte").items())
    for (int id : ids.get<std::vector<int>>())
      EXPECT_EQ(vocab.attr(id) & (kAttrControl | kAttrUserDefined), uint32_t(std::stoi(bits))) << id;
}

TEST_P(ReferenceModel, TokenizesInAllFourModes) {
  const Vocab& vocab = model_->vocab();
  for (const auto& item : read_json("tokenize.json")) {
    const std::string text = item.at("text");
    EXPECT_EQ(vocab.tokenize(text, false, false), item.at("plain").get<std::vector<Token>>()) << text;
    EXPECT_EQ(vocab.tokenize(text, false, true), item.at("special").get<std::vector<Token>>()) << text;
    EXPECT_EQ(vocab.tokenize(text, true, false), item.at("bos").get<std::vector<Token>>()) << text;
    EXPECT_EQ(vocab.tokenize(text, true, true), item.at("bos_special").get<std::vector<Token>>()) << text;
  }
}

TEST_P(ReferenceModel, PiecesMatch) {
  const Vocab& vocab = model_->vocab();
  for (const auto& item : read_json("pieces.json")) {
    // An item holds the id, the piece with special tokens hidden and the piece with them shown.
    // Pieces are compared as hex because a byte token can give bytes that are not valid UTF-8 on
    // their own.
    const Token id = item.at(0);
    EXPECT_EQ(hex(vocab.token_to_piece(id, false)), item.at(1).get<std::string>()) << id;
    EXPECT_EQ(hex(vocab.token_to_piece(id, true)), item.at(2).get<std::string>()) << id;
  }
}

// max_abs bounds the worst single logit and rms the error over all compared logits, so a small
// drift everywhere is caught as well as one outlier.
struct Tolerance {
  double max_abs, rms;
};

// The more coarsely the weights are stored, the wider the bounds. The last line serves q4_k_m, the
// remaining type of the suite.
Tolerance tolerance_of(const std::string& types) {
  if (types == "f32") return {0.02, 0.004};
  if (types == "f16") return {0.04, 0.008};
  if (types == "q8_0") return {0.5, 0.1};
  return {0.6, 0.13};
}

TEST_P(ReferenceModel, TeacherForcedLogitsWithinTolerance) {
  const auto meta = read_json("logits.json");
  const auto prompt = meta.at("prompt").get<std::vector<Token>>();
  const auto rows = meta.at("rows").get<std::vector<size_t>>();
  const auto bytes = testing::read_bytes(*gemma_data_dir() + "/" + meta.at("files").at(GetParam()).get<std::string>());
  const size_t n_vocab = meta.at("n_vocab");
  // One 4-byte float per row and vocabulary entry; the copies below rely on this size to stay
  // inside the buffer.
  ASSERT_EQ(bytes.size(), rows.size() * n_vocab * 4);

  // The same bounds must hold with one thread and with several.
  for (int threads : {1, 4}) {
    auto ctx = Context::create(*model_, {256, 512, threads});
    ASSERT_TRUE(ctx);
    // The third argument asks for logits beyond the last position, since rows in the middle of the
    // prompt are read below.
    ASSERT_TRUE((*ctx)->decode(prompt, 0, true));
    double max_abs = 0, sum_sq = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
      // The file packs the recorded rows one after another, so r indexes the file while rows[r] is
      // the position in the prompt.
      const float* ours = (*ctx)->logits(rows[r]);
      for (size_t v = 0; v < n_vocab; ++v) {
        float ref;
        // Copied out because the buffer holds plain chars, which may not be read through a float
        // pointer.
        std::memcpy(&ref, bytes.data() + (r * n_vocab + v) * 4, 4);
        const double d = std::fabs(double(ours[v]) - ref);
        max_abs = std::max(max_abs, d);
        sum_sq += d * d;
      }
    }
    const double rms = std::sqrt(sum_sq / double(rows.size() * n_vocab));
    const Tolerance tol = tolerance_of(GetParam());
    EXPECT_LE(max_abs, tol.max_abs) << threads << " threads";
    EXPECT_LE(rms, tol.rms) << threads << " threads";
  }
}

// Teacher-forced: the prompt in one batch, then the reference's tokens one
// by one; our choice must match wherever the reference's margin is clear.
TEST_P(ReferenceModel, GenerationMatchesWhereTheMarginIsClear) {
  const auto data = read_json("generate-" + GetParam() + ".json");
  const Tolerance tol = tolerance_of(GetParam());
  const bool float_model = GetParam() == "f32" || GetParam() == "f16";
  for (const char* mode : {"greedy", "sample"}) {
    const auto& run = data.at(mode);
    const auto prompt = run.at("prompt").get<std::vector<Token>>();
    // The 64 extra positions are for the recorded steps, each of which decodes one token.
    auto ctx = Context::create(*model_, {uint32_t(prompt.size() + 64), 512, 1});
    ASSERT_TRUE(ctx);
    ASSERT_TRUE((*ctx)->decode(prompt, 0));
    Sampler sampler(model_->vocab().size());
    uint32_t pos = uint32_t(prompt.size());
    for (const auto& step : run.at("steps")) {
      const Token expected = step.at("token");
      const float* logits = (*ctx)->logits();
      if (std::string(mode) == "greedy") {
        const auto& top = step.at("raw_top5");
        const double gap = top.at(0).at(1).get<double>() - top.at(1).at(1).get<double>();
        const Token ours = Token(std::max_element(logits, logits + model_->vocab().size()) - logits);
        // Either logit may be off by max_abs, so two candidates can swap places unless they are
        // more than twice that apart. For f32 the gap must exceed 0.04.
        if (gap > 2 * tol.max_abs) {
          EXPECT_EQ(ours, expected) << "greedy step " << step.at("i");
        }
      } else {
        // Sampled at every step, even when the margin is too small to compare, so the sampler goes
        // through the same sequence of calls in any case.
        const Token ours = sampler.sample(logits);
        const double margin = step.at("margin");
        if (margin >= (float_model ? 0.02 : 0.06)) {
          EXPECT_EQ(ours, expected) << "sample step " << step.at("i");
        }
        // The sampler is given the reference's token and not ours, so one differing choice does
        // not spread to later steps.
        sampler.accept(expected);
      }
      const Token next[] = {expected};
      // Produces the logits that the next step reads.
      ASSERT_TRUE((*ctx)->decode(next, pos++));
    }
  }
}

// Each name selects the generated model, its entries in the JSON files, its generation file and
// its tolerance.
INSTANTIATE_TEST_SUITE_P(Types, ReferenceModel, ::testing::Values("f32", "f16", "q8_0", "q4_k_m"));

// Needs the recorded data but no model, as the logits come from the file.
TEST(SamplerReference, EveryCaseChoosesTheSameToken) {
  if (!gemma_data_dir()) GTEST_SKIP() << "VOCIRA_SHARED is not set";
  for (const auto& c : read_json("sampler_cases.json")) {
    SamplerParams params;
    params.seed = c.at("seed");
    Sampler sampler(c.at("n_vocab"), params);
    // The history must be accepted before the first draw, so that the sampler starts from the
    // recorded state.
    for (Token t : c.at("history").get<std::vector<Token>>()) sampler.accept(t);
    for (const auto& draw : c.at("draws")) {
      const auto logits = draw.at("logits").get<std::vector<float>>();
      const Token chosen = sampler.sample(logits.data());
      EXPECT_EQ(chosen, draw.at("chosen").get<Token>()) << "case " << c.at("case");
      EXPECT_EQ(sampler.last_candidates(), draw.at("n_candidates").get<size_t>()) << "case " << c.at("case");
      // Here the sampler's own choice is fed back, so a mismatch can carry over into the later
      // draws of the same case.
      sampler.accept(chosen);
    }
  }
}

}  // namespace
}  // namespace vocira_gemma
