/*
 * Checks the parts of the engine that need no working model: the filter that drops bracketed
 * spans, the language codes, the choice of thread count and the error texts of a failed load. The
 * tests share no state, and each loops over a table of inputs and names the failing one in its
 * message.
 */
#include "vocira/stt/whisper_engine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "temp_dir.hpp"
#include "vocira/core/languages.hpp"
#include "vocira/whisper/languages.hpp"

namespace vocira_stt::whisper {
namespace {

TEST(DropBracketedSpans, KeepsOnlyTextOutsideBrackets) {
  const std::pair<std::string, std::string> cases[] = {
      {"hello world", "hello world"},
      {"hello [MUSIC] world", "hello  world"},          // inner white space is kept
      {"[BLANK_AUDIO]", ""},
      {"(laughs)", ""},
      {"a) b", "a) b"},                                 // stray closers stay
      {"a] b", "a] b"},
      {"a [x (y] z) b", "a  b"},                        // each kind nests on its own
      {"a [[x] y] b", "a  b"},
      {"a (x", "a "},                                   // unclosed: the rest goes
      {"caf\xc3\xa9 (\xe2\x99\xaa) ok", "caf\xc3\xa9  ok"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(drop_bracketed_spans(in), out) << in;
}

TEST(WhisperEngine, KnowsEveryLanguageOfTheTable) {
  for (const auto& row : vocira_core::languages::all()) {
    const auto code = vocira_core::languages::speech_model_code(row.code);
    // The automatic choice must map to no code at all, while each other row needs a code the
    // model's own table knows; a negative id means unknown.
    if (row.code == "auto") {
      EXPECT_FALSE(code);
    } else {
      ASSERT_TRUE(code) << row.code;
      EXPECT_GE(vocira_whisper::language_id(*code), 0) << row.code << " -> " << *code;
    }
  }
}

TEST(WhisperEngine, ThreadCountFollowsTheOnlineProcessors) {
  // Counts of zero or below fall back to 4; the others pass through up to a cap of 8, so 6 stays 6
  // and 64 becomes 8.
  const std::pair<long, int32_t> cases[] = {{-1, 4}, {0, 4}, {1, 1}, {6, 6}, {8, 8}, {64, 8}};
  for (const auto& [online, threads] : cases) EXPECT_EQ(thread_count_for(online), threads) << online;
}

TEST(WhisperEngine, LoadErrors) {
  const vocira_test::TempDir folder("vocira-stt-engine-test");
  const auto& dir = folder.path();
  const auto garbage = dir / "ggml-garbage.bin";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the load reads it.
  std::ofstream(garbage, std::ios::binary) << "not a model file at all";

  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"/models/ggml-\xff.bin", "model path is not valid UTF-8"},
      {(dir / "missing.bin").string(), "failed to load whisper model: InitError"},
      {garbage.string(), "failed to load whisper model: InitError"},
  };
  for (const Case& c : cases) {
    auto engine = WhisperEngine::load("fast", c.path);
    ASSERT_FALSE(engine) << c.path;
    EXPECT_EQ(engine.error(), c.error) << c.path;
  }
}

}  // namespace
}  // namespace vocira_stt::whisper
