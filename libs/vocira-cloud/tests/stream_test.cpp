/*
 * Runs the streaming client against a scripted WebSocket service in the same process. A test gives
 * the service a script, connects, pushes float samples, then finishes or aborts, and compares the
 * frames the service saw, the final result and the events on the channel. Scripts run on the
 * service's threads, so a test reads what a script recorded only after something the script did
 * later has reached it. The service is declared before the handle, so the handle goes first and
 * the service's destructor can join its threads.
 */
#include "vocira/cloud/stream.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fake_service.hpp"
#include "vocira/cloud/protocol.hpp"

namespace vocira_cloud::stream {
namespace {

using testing::ClientFrame;
using testing::FakeService;
using testing::HttpExchange;
using testing::RealtimePeer;
using vocira_core::stream::Failed;
using vocira_core::stream::FinishResult;
using vocira_core::stream::Partial;
using vocira_core::stream::Ready;
using vocira_core::stream::StreamEvent;
using vocira_core::stream::StreamResult;

// Turns the callback-style finish() into a blocking call. The handle is destroyed before the wait,
// so the result has to arrive without it.
FinishResult finish(std::unique_ptr<VociraCloudHandle> handle) {
  std::promise<FinishResult> promise;
  auto future = promise.get_future();
  std::move(*handle).finish().start([&promise](FinishResult result) { promise.set_value(std::move(result)); });
  handle.reset();
  return future.get();
}

// Collects events until a receive yields none, waiting at most five seconds for each, so a channel
// left open delays the test but cannot hang it.
std::vector<StreamEvent> drain(EventChannel& events) {
  std::vector<StreamEvent> out;
  while (auto event = events.receive_for(std::chrono::seconds(5))) out.push_back(std::move(*event));
  return out;
}

// A short wait for the service's last answer, for the case that tests it
// running out; the others keep the default so a loaded machine's late answer
// is still an answer.
ConnectionOptions quick_options() {
  ConnectionOptions options;
  options.finish_timeout = std::chrono::milliseconds(400);
  return options;
}

// Reads the client's frames up to the end frame (or the close).
std::vector<ClientFrame> read_until_end(RealtimePeer& peer) {
  std::vector<ClientFrame> frames;
  for (;;) {
    ClientFrame frame = peer.read();
    // The close itself is not added, so the list holds only the text and binary frames that
    // arrived before it.
    if (frame.kind == ClientFrame::Kind::Closed) return frames;
    frames.push_back(frame);
    if (frame.kind == ClientFrame::Kind::Text && frame.data == protocol::end_frame()) return frames;
  }
}

TEST(StreamSession, SendsExactFramesAndReturnsTheFinalText) {
  FakeService service;
  // Written on the service's thread before it sends the final answer, so they are complete once
  // finish() has returned a result.
  std::vector<ClientFrame> received;
  std::string authorization;
  std::string target;
  service.on_realtime([&](const HttpExchange& upgrade, RealtimePeer& peer) {
    authorization = upgrade.headers.at("authorization");
    target = upgrade.target;
    peer.send_text(R"({"type":"ready"})");
    peer.send_text(R"({"type":"delta","text":"hello "})");
    peer.send_text(R"({"text":"world","type":"delta","confidence":0.5})");
    // An unknown type must be skipped without ending the session; it leaves no trace in the events
    // checked at the end.
    peer.send_text(R"({"type":"mystery"})");
    received = read_until_end(peer);
    // Sent only after the end frame has come in, so a result proves that the client sent one.
    peer.send_text(R"({"type":"done","text":"Hello world.","words":2})");
  });
  auto events = std::make_shared<EventChannel>();
  // The extra slashes must be trimmed, as the target is expected to be exactly /v1/realtime.
  VociraCloudStreamer streamer(service.base() + "//", "tok-9", ConnectionOptions{});
  auto handle = streamer.connect("0b8e3f7c-2d4a-4c1e-9f00-123456789abc", std::string("en"), events);
  ASSERT_TRUE(handle) << handle.error().display();
  EXPECT_EQ((*handle)->session_id(), "0b8e3f7c-2d4a-4c1e-9f00-123456789abc");

  const std::vector<float> block(1'600, 0.5f);  // 100 ms, 3,200 bytes
  (*handle)->push({});
  // 100 blocks are 320,000 bytes. The first 81 fill one frame of 259,200, and finishing sends the
  // remaining 60,800 ahead of the end frame.
  for (int i = 0; i < 100; ++i) (*handle)->push(block);
  auto result = finish(std::move(*handle));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, (StreamResult{"Hello world.", 2}));

  EXPECT_EQ(target, "/v1/realtime");
  EXPECT_EQ(authorization, "Bearer tok-9");
  // Start, two audio frames and end; the empty push must not add a frame.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].data, R"({"type":"start","sessionId":"0b8e3f7c-2d4a-4c1e-9f00-123456789abc","language":"en"})");
  EXPECT_EQ(received[1].kind, ClientFrame::Kind::Binary);
  EXPECT_EQ(received[1].data.size(), 259'200u);
  EXPECT_EQ(received[2].data.size(), 60'800u);
  const std::int16_t sample = 16'383;  // 0.5 * 32767 truncated
  // 16,383 is 0x3FFF, so the bytes go out as FF and then 3F, low byte first.
  EXPECT_EQ(static_cast<unsigned char>(received[1].data[0]), sample & 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(received[1].data[1]), sample >> 8);
  EXPECT_EQ(received[3].data, R"({"type":"end"})");

  // The final text comes only through the result, never as an event.
  EXPECT_EQ(drain(*events), (std::vector<StreamEvent>{Ready{}, Partial{"hello "}, Partial{"world"}}));
}

TEST(StreamSession, ErrorFramesFailTheSessionAndAreReportedOnce) {
  const struct {
    std::string frame;
    StreamError expected;
  } cases[] = {
      {R"({"type":"error","code":"unauthorized","message":"token revoked"})", StreamError::not_signed_in()},
      {R"({"type":"error","code":"too_long","message":"anything"})", StreamError::too_long()},
      {R"({"type":"error","code":"busy","message":"Try again later."})", StreamError::service("Try again later.")},
  };
  for (const auto& c : cases) {
    FakeService service;
    service.on_realtime([&](const HttpExchange&, RealtimePeer& peer) {
      peer.read();  // start
      peer.send_text(c.frame);
      // Keeps the connection open until the client ends it, so the failure can only come from the
      // error frame and not from a hang-up.
      read_until_end(peer);
    });
    auto events = std::make_shared<EventChannel>();
    auto handle = VociraCloudStreamer(service.base(), "t", quick_options()).connect("s", std::nullopt, events);
    ASSERT_TRUE(handle);
    // The failure arrives while the key is still held.
    EXPECT_EQ(events->receive_for(std::chrono::seconds(60)), std::optional<StreamEvent>(Failed{c.expected}));
    // Nothing may follow the failure, neither a second report nor another event.
    EXPECT_EQ(events->receive_for(std::chrono::seconds(5)), std::nullopt);
    // finish() still returns the same error although the channel has already delivered it.
    auto result = finish(std::move(*handle));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected) << c.frame;
  }
}

TEST(StreamSession, EndingsWithoutAResult) {
  struct Case {
    const char* name;
    std::function<void(RealtimePeer&)> script;
    StreamError expected;
  };
  const Case cases[] = {
      {"closed before done",
       [](RealtimePeer& peer) {
         // Takes just the start frame and then closes, so the client never gets a final answer.
         peer.read();
         peer.close();
       },
       StreamError::service("Vocira Cloud closed the connection before finishing.")},
      {"done without words is skipped, then silence",
       [](RealtimePeer& peer) {
         // Without a word count the frame is unreadable and doesn't count as the answer. The
         // script then takes the end frame and sits in one more read: returning would close the
         // socket and give the other error, while staying lets the client's 400 ms limit run out.
         peer.send_text(R"({"type":"done","text":"x"})");
         read_until_end(peer);
         peer.read();
       },
       StreamError::network("Vocira Cloud took too long to answer.")},
  };
  for (const auto& c : cases) {
    FakeService service;
    service.on_realtime([&](const HttpExchange&, RealtimePeer& peer) { c.script(peer); });
    auto handle =
        VociraCloudStreamer(service.base(), "t", quick_options()).connect("s", std::nullopt, std::make_shared<EventChannel>());
    ASSERT_TRUE(handle) << c.name;
    // Audio after the service hung up is dropped without an error.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (*handle)->push(std::vector<float>(160, 0.1f));
    auto result = finish(std::move(*handle));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
}

TEST(StreamSession, ConnectFailures) {
  FakeService refusing;
  refusing.refuse_upgrade(401);
  FakeService missing;
  missing.refuse_upgrade(404);
  // A 401 means not signed in, while a 404 is a network failure. A token with a line break is
  // rejected as not signed in, "///" trims down to a URL without a host, and the last two rows are
  // addresses a token may not be sent to: a foreign scheme, and plain http to a host other than
  // this machine.
  const struct {
    std::string base;
    std::string token;
    StreamError::Kind kind;
    std::string prefix;
  } cases[] = {
      {refusing.base(), "t", StreamError::Kind::NotSignedIn, ""},
      {missing.base(), "t", StreamError::Kind::Network, "couldn't reach Vocira Cloud: "},
      {missing.base(), "bad\ntoken", StreamError::Kind::NotSignedIn, ""},
      {"///", "t", StreamError::Kind::Network, "bad Vocira Cloud URL: "},
      {"ftp://127.0.0.1:1", "t", StreamError::Kind::Network, "couldn't reach Vocira Cloud: "},
      {"http://api.vocira.example", "t", StreamError::Kind::Network, "couldn't reach Vocira Cloud: refusing"},
  };
  for (const auto& c : cases) {
    auto events = std::make_shared<EventChannel>();
    auto handle = VociraCloudStreamer(c.base, c.token).connect("s", std::nullopt, events);
    ASSERT_FALSE(handle) << c.base;
    EXPECT_EQ(handle.error().kind(), c.kind) << c.base << " " << handle.error().display();
    // An empty prefix matches any message, so for those rows only the kind is checked.
    EXPECT_TRUE(handle.error().message().starts_with(c.prefix)) << handle.error().message();
    // A failed connect must close the channel too, or a reader would go on waiting for events that
    // can't come.
    EXPECT_EQ(events->receive(), std::nullopt) << "the event channel is closed";
  }
  // Two rows use this service but only the one with the usable token may arrive; refused upgrades
  // are recorded as well, so it counts as one.
  EXPECT_EQ(missing.requests().size(), 1u) << "a bad token never reaches the network";
}

TEST(StreamSession, AbortSendsQueuedAudioThenCloseWithoutEnd) {
  FakeService service;
  std::promise<std::vector<ClientFrame>> seen;
  // No end frame is expected here, so read_until_end returns when the connection closes, and only
  // then is the promise filled.
  service.on_realtime([&](const HttpExchange&, RealtimePeer& peer) { seen.set_value(read_until_end(peer)); });
  auto handle = VociraCloudStreamer(service.base(), "t").connect("s", std::nullopt, std::make_shared<EventChannel>());
  ASSERT_TRUE(handle);
  (*handle)->push(std::vector<float>(140'000, 0.0f));  // more than one frame
  std::move(**handle).abort();
  // Dropping the handle right after the abort must not lose the audio frame that was already
  // queued.
  handle->reset();
  auto frames = seen.get_future().get();
  // The start frame and one full audio frame. 140,000 samples are 280,000 bytes, so 17,856 remain
  // after the full frame; the abort discards them, and no end frame follows.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].kind, ClientFrame::Kind::Binary);
  EXPECT_EQ(frames[1].data.size(), protocol::kMaxAudioFrameBytes);
}

TEST(StreamSession, ReceiverWaitsForAFullEventChannel) {
  FakeService service;
  service.on_realtime([&](const HttpExchange&, RealtimePeer& peer) {
    // All the deltas are sent before the script reads anything, so they pile up while the test is
    // not yet receiving.
    for (int i = 0; i < 100; ++i) peer.send_text(R"({"type":"delta","text":")" + std::to_string(i) + R"("})");
    read_until_end(peer);
    peer.send_text(R"({"type":"done","text":"all","words":1})");
  });
  auto events = std::make_shared<EventChannel>();
  auto handle = VociraCloudStreamer(service.base(), "t", ConnectionOptions{}).connect("s", std::nullopt, events);
  ASSERT_TRUE(handle);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the service fill the channel first
  std::vector<StreamEvent> got;
  // Takes exactly as many events as were sent; if the client dropped some when the channel was
  // full, a receive here would come back empty.
  for (int i = 0; i < 100; ++i) {
    auto event = events->receive_for(std::chrono::seconds(60));
    ASSERT_TRUE(event);
    got.push_back(*event);
  }
  // The numbers in the text show that the order survived the wait as well.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], StreamEvent(Partial{std::to_string(i)}));
  // Having been held up by the full channel, the session must still finish normally.
  auto result = finish(std::move(*handle));
  ASSERT_TRUE(result) << result.error().display();
}

}  // namespace
}  // namespace vocira_cloud::stream
