#include "vocira/whisper/model.hpp"

#include <gtest/gtest.h>

namespace vocira_whisper {
namespace {

TEST(ModelLoad, MissingFileGivesTheLoadError) {
  auto model = Model::load("/nonexistent/ggml-missing.bin");
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error(), kLoadError);
}

}  // namespace
}  // namespace vocira_whisper
