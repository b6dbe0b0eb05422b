/*
 * Pins the text shown for each kind of stream error: two kinds have fixed wording, while service
 * and network errors give back their message untouched, even when empty or padded with spaces.
 */
#include "vocira/core/stream.hpp"

#include <gtest/gtest.h>

namespace vocira_core::stream {
namespace {

TEST(StreamErrorTest, DisplaysFixedTextsOrTheMessageUnchanged) {
  EXPECT_EQ(StreamError::not_signed_in().display(), "not signed in");
  EXPECT_EQ(StreamError::too_long().display(), "recording is too long");
  EXPECT_EQ(StreamError::service("").display(), "");
  EXPECT_EQ(StreamError::service(" quota 'x' ").display(), " quota 'x' ");
  EXPECT_EQ(StreamError::network("Vocira Cloud took too long to answer.").display(),
            "Vocira Cloud took too long to answer.");
}

}  // namespace
}  // namespace vocira_core::stream
