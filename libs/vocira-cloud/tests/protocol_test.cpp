/*
 * Pins down the protocol's building blocks without opening a connection: the URLs and frames the
 * client sends, how it reads server messages and error codes, how audio is gathered into frames,
 * and which URLs may carry a token. Most tests compare exact strings or sizes, so a change in
 * format shows up here before it reaches a session.
 */
#include "vocira/cloud/protocol.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "vocira/cloud/url.hpp"

namespace vocira_cloud::protocol {
namespace {

TEST(RealtimeUrl, SchemeIsMappedAndPathAppended) {
  // Only http and https are rewritten. Other schemes and even an empty base pass through
  // unchanged, since realtime_url does not validate; the URL checks at the end of the file refuse
  // those results.
  const struct {
    std::string base;
    std::string expected;
  } cases[] = {
      {"https://api.example.com/base", "wss://api.example.com/base/v1/realtime"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/v1/realtime"},
      {"wss://host", "wss://host/v1/realtime"},
      {"ftp://host", "ftp://host/v1/realtime"},
      {"", "/v1/realtime"},
  };
  for (const auto& c : cases) EXPECT_EQ(realtime_url(c.base), c.expected) << c.base;
}

TEST(StartFrame, IsCompactWithMembersInOrder) {
  // Compared as text, so member order and the absence of spaces count; a missing language is sent
  // as null rather than left out.
  EXPECT_EQ(start_frame("abc", std::string("de")), R"({"type":"start","sessionId":"abc","language":"de"})");
  EXPECT_EQ(start_frame("abc", std::nullopt), R"({"type":"start","sessionId":"abc","language":null})");
  EXPECT_EQ(end_frame(), R"({"type":"end"})");
}

TEST(StartLanguage, AutoAndBlankAreNullOthersLowerCase) {
  EXPECT_EQ(start_language("auto"), std::nullopt);
  EXPECT_EQ(start_language(""), std::nullopt);
  EXPECT_EQ(start_language("  "), std::nullopt);
  EXPECT_EQ(start_language(" EN "), std::optional<std::string>("en"));
}

TEST(SessionId, IsVersionFourUuidAndFresh) {
  // The fixed 4 is the UUID version, and 8, 9, a or b are the digits whose top two bits are the
  // variant, binary 10.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_session_id();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  // The set drops repeats, so a single duplicate among the 200 ids would make it smaller.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(ReadServerMessage, AcceptsEachKind) {
  EXPECT_EQ(*read_server_message(R"({"type":"ready"})"), ServerMessage{Ready{}});
  // Surrounding spaces, unknown members and any member order are accepted.
  EXPECT_EQ(*read_server_message(R"( {"text":"hi","extra":[1],"type":"delta"} )"), ServerMessage{Delta{"hi"}});
  // 4294967295 is the largest 32-bit unsigned value; one more is refused in the next test.
  EXPECT_EQ(*read_server_message(R"({"type":"done","text":"all","words":4294967295})"),
            (ServerMessage{Done{"all", 4294967295u}}));
  EXPECT_EQ(*read_server_message(R"({"type":"error","code":"x","message":"m"})"), (ServerMessage{Error{"x", "m"}}));
}

TEST(ReadServerMessage, RefusesUnreadableFrames) {
  // Covers values that aren't objects, unknown or wrongly cased types, missing or mistyped
  // members, word counts that are negative, fractional or too large, text after the object, and
  // truncated or empty input.
  const char* cases[] = {
      "[]",
      "\"ready\"",
      R"({"text":"x"})",
      R"({"type":"hello"})",
      R"({"type":"READY"})",
      R"({"type":"delta"})",
      R"({"type":"delta","text":5})",
      R"({"type":"done","text":"x"})",
      R"({"type":"done","text":"x","words":-1})",
      R"({"type":"done","text":"x","words":1.5})",
      R"({"type":"done","text":"x","words":4294967296})",
      R"({"type":"error","code":"x"})",
      R"({"type":"error","message":"x"})",
      R"({"type":"ready"} x)",
      R"({"type":"ready"}{})",
      "{",
      "",
  };
  for (const char* text : cases) EXPECT_FALSE(read_server_message(text).has_value()) << text;
}

TEST(StreamErrorCodes, MapToVariants) {
  EXPECT_EQ(stream_error("unauthorized", "whatever"), StreamError::not_signed_in());
  EXPECT_EQ(stream_error("too_long", "whatever"), StreamError::too_long());
  // Codes are case-sensitive, so this one counts as unknown and the service's own message is kept.
  EXPECT_EQ(stream_error("Unauthorized", "Bad token"), StreamError::service("Bad token"));
  EXPECT_EQ(stream_error("quota", "Out of minutes").display(), "Out of minutes");
}

TEST(FrameCoalescer, TenSecondsInHundredMillisecondBlocks) {
  FrameCoalescer coalescer;
  const std::vector<std::uint8_t> block(3'200, 7);
  std::vector<std::size_t> frames;
  for (int i = 1; i <= 100; ++i) {
    for (const auto& frame : coalescer.add(block)) {
      frames.push_back(frame.size());
      // 81 blocks make 259,200 bytes. The 82nd would bring that to 262,400, over the 262,144
      // limit, so the pending bytes leave first and the block starts the next frame.
      EXPECT_EQ(i, 82) << "the first frame leaves when the 82nd block arrives";
    }
  }
  EXPECT_EQ(frames, std::vector<std::size_t>{259'200});
  // Blocks 82 to 100 are still waiting: 19 times 3,200 bytes.
  EXPECT_EQ(coalescer.take_pending().size(), 60'800u);
  EXPECT_EQ(coalescer.pending_size(), 0u);
}

TEST(FrameCoalescer, OversizedBlockIsCut) {
  FrameCoalescer coalescer;
  std::vector<std::uint8_t> block(300'000);
  // A changing pattern, so that lost or reordered bytes break the comparison at the end.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
  auto frames = coalescer.add(block);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].size(), kMaxAudioFrameBytes);
  auto rest = coalescer.take_pending();
  // 300,000 less the 262,144 in the full frame.
  EXPECT_EQ(rest.size(), 37'856u);
  std::vector<std::uint8_t> joined = frames[0];
  joined.insert(joined.end(), rest.begin(), rest.end());
  EXPECT_EQ(joined, block);
}

TEST(Url, ParsesAndChecksTokenTransport) {
  const struct {
    std::string text;
    bool parses;
    // Looked at only when the text parses, so its value in the unparsable rows has no effect.
    bool token_allowed;
  } cases[] = {
      {"https://api.example.com/v1/me", true, true},
      {"wss://api.example.com:8443/v1/realtime", true, true},
      {"http://127.0.0.1:9/v1/me", true, true},
      {"ws://localhost:9/v1/realtime", true, true},
      {"ws://[::1]:9/v1/realtime", true, true},
      {"http://api.example.com/v1/me", true, false},
      {"ws://10.0.0.1/v1/realtime", true, false},
      {"ftp://host/v1/realtime", true, false},
      {"/v1/realtime", false, false},
      {"https:///v1/me", false, false},
      {"https://host:99999/", false, false},
      {"https://user@host/", false, false},
      {"https://ho st/", false, false},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.text);
    EXPECT_EQ(url.has_value(), c.parses) << c.text;
    if (url) {
      EXPECT_EQ(check_token_transport(*url).has_value(), c.token_allowed) << c.text;
    }
  }
  EXPECT_EQ(trim_trailing_slashes("https://a///"), "https://a");
  // A base of nothing but slashes ends up empty, which realtime_url turns into a bare path that
  // parse_url refuses.
  EXPECT_EQ(trim_trailing_slashes("///"), "");
}

}  // namespace
}  // namespace vocira_cloud::protocol
