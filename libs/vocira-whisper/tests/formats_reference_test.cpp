// Weight formats and shapes without recorded reference outputs (f32, q4_0,
// q4_1, q5_1; 128 mel bands with 51,866 tokens; deeper decoders), checked
// against the float64 oracle of the shared tools with the reference's
// rounding points emulated.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/reference_models.hpp"
#include "vocira/whisper/model.hpp"
#include "vocira/whisper/state.hpp"

namespace vocira_whisper {
namespace {

namespace rt = vocira_whisper::testing;

// A float32 .npy array (C order), or nothing.
std::vector<float> read_npy_f32(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty result stands for an unreadable file; the size assertions in the test then fail
  // before anything is indexed.
  if (b.size() < 10 || std::memcmp(b.data(), "\x93NUMPY", 6) != 0) return {};
  size_t header_len = 0, offset = 0;
  if (b[6] == 1) {
    // The casts keep bytes from 0x80 up from being sign-extended where char is signed. Bytes 0x76
    // 0x00 give a header of 118, so the data starts at 128.
    header_len = uint8_t(b[8]) | (size_t(uint8_t(b[9])) << 8);
    offset = 10;
  } else {
    uint32_t len;
    std::memcpy(&len, &b[8], 4);
    header_len = len;
    offset = 12;
  }
  const std::string header(b.data() + offset, header_len);
  // The header is the text of a Python dict. Only little-endian float32 is taken, and True there
  // means Fortran order, which would transpose the values.
  if (header.find("'<f4'") == std::string::npos || header.find("True") != std::string::npos) return {};
  // The count comes from the bytes left after the header, not from the stored shape, so callers
  // must check it.
  std::vector<float> values((b.size() - offset - header_len) / 4);
  std::memcpy(values.data(), b.data() + offset + header_len, values.size() * 4);
  return values;
}

// One generated model: its weight format, the shape parameters that vary, and how far the results
// may drift.
struct FormatCase {
  // Names both the model file and the test, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const char* ftype;
  int n_mels;
  int n_vocab;
  int n_text_layer;
  bool quantized;
  // q4_1/q5_1 products use the activations' block sums rounded to f16, a
  // rounding point the oracle leaves out.
  float logit_tolerance;
};

class OracleModel : public ::testing::TestWithParam<FormatCase> {};

// Generates a small model, runs the Python oracle on it, then compares the encoder and the decoder
// separately. Without the shared directory the test is skipped, whereas a failing generator or
// oracle fails it.
TEST_P(OracleModel, EncoderAndLogitsMatchTheOracle) {
  const auto shared = rt::shared_dir();
  if (!shared) GTEST_SKIP() << "VOCIRA_SHARED not set";
  const FormatCase c = GetParam();
  std::string error;
  // The fixed seed is part of the arguments, while the audio context keeps its full 1500 positions
  // at a width of only 64.
  const std::string path = rt::generate_model(
      std::string(c.name) + ".bin",
      {"--seed", "11", "--ftype", c.ftype, "--n-vocab", std::to_string(c.n_vocab), "--n-mels",
       std::to_string(c.n_mels), "--n-audio-ctx", "1500", "--n-audio-state", "64", "--n-audio-head", "2",
       "--n-audio-layer", "2", "--n-text-ctx", "448", "--n-text-state", "64", "--n-text-head", "2",
       "--n-text-layer", std::to_string(c.n_text_layer)},
      error);
  ASSERT_FALSE(path.empty()) << error;

  const bool v3 = c.n_vocab == 51866;
  // Start, first language, transcribe and beg, then three text tokens. The third and fourth ids
  // are one higher with 51,866 tokens, because an extra language slot shifts them.
  const std::vector<int32_t> tokens = {50258, 50259, v3 ? 50360 : 50359, v3 ? 50365 : 50364, 400, 370, 452};
  std::string token_list;
  for (int32_t t : tokens) token_list += (token_list.empty() ? "" : ",") + std::to_string(t);
  const std::string mel_file = *shared + "/testdata/whisper/mel/jfk.n" + std::to_string(c.n_mels) + ".f32";
  const std::string dump = path + ".oracle";
  std::string output;
  ASSERT_EQ(rt::run_program({"/usr/bin/python3", *shared + "/tools/whisper_reference.py", path, "--mel", mel_file,
                             "--tokens", token_list, "--emulate", "--dump", dump},
                            output),
            0)
      << output;
  const auto oracle_encoder = read_npy_f32(dump + "/enc.out.npy");
  const auto oracle_logits = read_npy_f32(dump + "/logits.npy");
  ASSERT_EQ(oracle_encoder.size(), 1500u * 64u);
  ASSERT_EQ(oracle_logits.size(), tokens.size() * size_t(c.n_vocab));

  auto model = Model::load(path);
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ((*model)->hparams().n_text_layer, c.n_text_layer);
  auto created = State::create(*model);
  ASSERT_TRUE(created);
  State& state = **created;

  Mel mel;
  mel.n_mel = c.n_mels;
  mel.data = rt::read_f32_file(mel_file);
  mel.n_len = int32_t(mel.data.size() / size_t(c.n_mels));
  mel.n_len_org = 1099;
  ASSERT_TRUE(state.encode(mel, 0, 3));
  const auto encoder = state.encoder_output();
  float worst = 0.0f;
  // Cosine is taken per frame, so one frame pointing the wrong way is not averaged out. It ignores
  // scale, which the largest absolute difference covers.
  double lowest_cosine = 1.0;
  for (size_t frame = 0; frame < 1500; ++frame) {
    double dot = 0, na = 0, nb = 0;
    for (size_t i = frame * 64; i < frame * 64 + 64; ++i) {
      worst = std::max(worst, std::fabs(encoder[i] - oracle_encoder[i]));
      dot += double(encoder[i]) * oracle_encoder[i];
      na += double(encoder[i]) * encoder[i];
      nb += double(oracle_encoder[i]) * oracle_encoder[i];
    }
    lowest_cosine = std::min(lowest_cosine, dot / std::sqrt(na * nb));
  }
  // Quantized weights get ten times the tolerance, but the cosine bound is the same for all
  // formats.
  EXPECT_LT(worst, c.quantized ? 0.1f : 1e-2f);
  EXPECT_GT(lowest_cosine, 0.9995);

  // The decoder alone, on the oracle's encoder output.
  ASSERT_TRUE(state.set_encoder_output(oracle_encoder, 3));
  // The last argument asks for the logits of all seven tokens, not just the final one, to match
  // the rows of the oracle's dump.
  auto logits = state.decode(tokens, 0, 3, true);
  ASSERT_TRUE(logits) << logits.error();
  float worst_logit = 0.0f;
  for (size_t i = 0; i < oracle_logits.size(); ++i) {
    worst_logit = std::max(worst_logit, std::fabs((*logits)[i] - oracle_logits[i]));
  }
  EXPECT_LT(worst_logit, c.logit_tolerance);
  std::printf("%s: encoder max abs %.3g, cosine %.7f, logits max abs %.3g\n", c.name, worst, lowest_cosine,
              worst_logit);
}

// The cases vary several things at once: q4_1_v3_deep joins 128 mel bands, the larger vocabulary
// and six decoder layers. The q4_1 and q5_1 cases allow 0.2 on the logits, the others 0.05.
INSTANTIATE_TEST_SUITE_P(
    Formats, OracleModel,
    ::testing::Values(FormatCase{"f32", "f32", 80, 51865, 3, false, 5e-2f},
                      FormatCase{"q4_0", "q4_0", 80, 51865, 3, true, 5e-2f},
                      FormatCase{"q4_1_v3_deep", "q4_1", 128, 51866, 6, true, 0.2f},
                      FormatCase{"q5_1_deep", "q5_1", 80, 51865, 8, true, 0.2f}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vocira_whisper
