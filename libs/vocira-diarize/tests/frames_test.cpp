// Reading helper output lines as frames, and writing the request line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "output_reader.hpp"
#include "vocira/diarize/frames.hpp"

namespace vocira_diarize {
namespace {

// Flattens a frame to one string, so that a table row can check its kind and its values in a
// single comparison. An empty optional gives "none". Whatever is neither progress nor error is
// read with std::get as a result, so another alternative would throw here until it gets a branch
// of its own.
std::string describe(const std::optional<Frame>& frame) {
  if (!frame) return "none";
  if (auto* p = std::get_if<ProgressFrame>(&*frame)) return "progress " + std::to_string(p->percent);
  if (auto* e = std::get_if<ErrorFrame>(&*frame)) return "error " + e->message;
  std::string text = "result";
  for (const auto& t : std::get<ResultFrame>(*frame).turns) {
    text += " " + std::to_string(t.start_ms) + "-" + std::to_string(t.end_ms) + ":" + t.speaker;
  }
  return text;
}

TEST(ReadFrame, Table) {
  // Each row pairs a raw line with the text describe() must give. The edges show the number types:
  // percent 255 passes and 256 does not, and startMs passes up to 2^64 - 1. Numbers must be
  // written as whole numbers, so 5e1 is refused although it equals 50. A percent of 150 and a turn
  // of 20-9 come through unchanged, because range and order are not judged at this stage.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"progress","percent":42})", "progress 42"},
      {R"({"percent":7,"type":"progress"})", "progress 7"},
      {"  \t{\"type\":\"progress\",\"percent\":3}\r ", "progress 3"},
      {"\u00a0{\"type\":\"progress\",\"percent\":3}\u3000", "progress 3"},  // Unicode white space
      {R"({"type":"progress","percent":150})", "progress 150"},
      {R"({"type":"progress","percent":255,"extra":[1]})", "progress 255"},
      {R"({"type":"progress","percent":256})", "none"},
      {R"({"type":"progress","percent":300})", "none"},
      {R"({"type":"progress","percent":50.5})", "none"},
      {R"({"type":"progress","percent":5e1})", "none"},
      {R"({"type":"progress","percent":-1})", "none"},
      {R"({"type":"progress","percent":"5"})", "none"},
      {R"({"type":"progress"})", "none"},
      {R"({"type":"Progress","percent":5})", "none"},
      {R"({"type":"error","message":"bad request: unknown request option"})", "error bad request: unknown request option"},
      {R"({"type":"error","message":5})", "none"},
      {R"({"type":"result","segments":[]})", "result"},
      {R"({"type":"result","segments":[{"startMs":0,"endMs":1500,"speaker":"SPEAKER_00","x":1},{"speaker":"B","endMs":9,"startMs":20}]})",
       "result 0-1500:SPEAKER_00 20-9:B"},
      {R"({"type":"result","segments":[{"startMs":18446744073709551615,"endMs":1,"speaker":"A"}]})",
       "result 18446744073709551615-1:A"},
      // One bad segment spoils the whole line.
      {R"({"type":"result","segments":[{"startMs":0,"endMs":1,"speaker":"A"},{"startMs":0,"endMs":1}]})", "none"},
      {R"({"type":"result","segments":[{"startMs":-1,"endMs":1,"speaker":"A"}]})", "none"},
      {R"({"type":"result","segments":[{"startMs":0.5,"endMs":1,"speaker":"A"}]})", "none"},
      {R"({"type":"result","segments":[{"startMs":18446744073709551616,"endMs":1,"speaker":"A"}]})", "none"},
      {R"({"type":"result","segments":[{"startMs":1,"startMs":2,"endMs":3,"speaker":"A"}]})", "none"},
      // The fallback: any object with a valid list of segments.
      {R"({"type":"other","segments":[{"startMs":1,"endMs":2,"speaker":"A"}]})", "result 1-2:A"},
      {R"({"segments":[]})", "result"},
      {R"({"segments":[],"segments":[]})", "none"},
      {R"([{"startMs":1,"endMs":2,"speaker":"A"}])", "none"},
      {R"({"type":"progress","percent":1} {})", "none"},
      {R"({"type":"progress","percent":1})" "\n", "progress 1"},
      {"", "none"},
      {"not json", "none"},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(describe(read_frame(line)), expected) << line;
  }
}

// A result of many turns, each labelled `label`.
std::string result_line(std::size_t turns, const std::string& label, const char* type = "\"type\":\"result\",") {
  // The default type text carries its own trailing comma, so passing "" leaves valid JSON that
  // holds only the segments. The label goes in unescaped and must not contain quotes or
  // backslashes.
  std::string line = std::string("{") + type + "\"segments\":[";
  for (std::size_t i = 0; i < turns; ++i) {
    if (i > 0) line += ',';
    line +=
        "{\"startMs\":" + std::to_string(i) + ",\"endMs\":" + std::to_string(i + 1) + ",\"speaker\":\"" + label + "\"}";
  }
  return line + "]}";
}

// Both caps are inclusive: a value at the cap is a normal result, one more turns the whole line
// into an error frame instead of "none", so the reason can reach the user. The texts spell out
// 100000 and 256 and must change together with the constants.
TEST(ReadFrame, ResultsPastTheCapsAreErrors) {
  const std::string too_many = "error the diarizer returned more than 100000 speaker turns";
  const std::string too_long = "error the diarizer returned a speaker label longer than 256 bytes";
  EXPECT_EQ(std::get<ResultFrame>(*read_frame(result_line(kMaxTurns, "A"))).turns.size(), kMaxTurns);
  EXPECT_EQ(describe(read_frame(result_line(kMaxTurns + 1, "A"))), too_many);
  EXPECT_EQ(describe(read_frame(result_line(kMaxTurns + 1, "A", ""))), too_many) << "the bare form too";
  EXPECT_EQ(describe(read_frame(result_line(1, std::string(kMaxSpeakerLabelBytes, 'x')))),
            "result 0-1:" + std::string(kMaxSpeakerLabelBytes, 'x'));
  EXPECT_EQ(describe(read_frame(result_line(1, std::string(kMaxSpeakerLabelBytes + 1, 'x')))), too_long);
  // 15u << 20 makes a label of 15,728,640 bytes. The error names the cap and does not repeat the
  // label.
  EXPECT_EQ(describe(read_frame(result_line(1, std::string(15u << 20, 'x'), ""))), too_long);
}

TEST(BuildRequest, CompactWithStandardEscapes) {
  vocira_core::meeting::DiarizeOptions none;
  auto plain = build_request("/home/ana/meetings/1.wav", "/data/models/speakerkit", none);
  ASSERT_TRUE(plain);
  // Compared as one string, so key order and the lack of spaces count too. Bounds that are not set
  // are written as null and not left out.
  EXPECT_EQ(*plain,
            R"({"audioPath":"/home/ana/meetings/1.wav","sampleRate":16000,"minSpeakers":null,"maxSpeakers":null,"modelDir":"/data/models/speakerkit"})");

  vocira_core::meeting::DiarizeOptions bounds{2, 4};
  auto odd = build_request("/tmp/a \"q\" \\ \x01\t\u00e9/\u6f22.wav", "/m", bounds);
  ASSERT_TRUE(odd);
  // Quote, backslash, control byte and tab are escaped, while the two characters outside ASCII
  // stay as plain UTF-8.
  EXPECT_EQ(*odd,
            "{\"audioPath\":\"/tmp/a \\\"q\\\" \\\\ \\u0001\\t\u00e9/\u6f22.wav\",\"sampleRate\":16000,"
            "\"minSpeakers\":2,\"maxSpeakers\":4,\"modelDir\":\"/m\"}");

  // Byte ff never occurs in UTF-8, and c3 opens a two-byte sequence that is cut off here. Each
  // pair spoils one argument only, so both paths are proved to be checked.
  for (auto [audio, models] : {std::pair{"/tmp/\xff.wav", "/m"}, std::pair{"/tmp/a.wav", "/m\xc3"}}) {
    auto refused = build_request(audio, models, none);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "path contains invalid UTF-8 characters");
  }
}

// Treats each string as one read and returns what the channel received, in order. It sends and
// receives on one thread, so the items must fit in the channel: a send into a full one would wait
// with nobody to make room.
std::vector<std::string> split(const std::vector<std::string>& feeds) {
  LineChannel channel;
  LineSplitter splitter;
  for (const auto& f : feeds) splitter.feed(f, channel);
  splitter.finish(channel);
  channel.close_sending();
  std::vector<std::string> out;
  OutputItem item;
  while (channel.receive_until({}, item) == LineChannel::Wait::Item) {
    if (auto* line = std::get_if<Line>(&item)) out.push_back("line:" + line->text);
    if (auto* error = std::get_if<ReadError>(&item)) out.push_back("error:" + error->text);
    if (std::holds_alternative<OverlongLine>(item)) out.push_back("overlong");
  }
  return out;
}

TEST(LineChannel, SenderWaitsWhileTheChannelIsFull) {
  auto channel = std::make_shared<LineChannel>(4);
  // Atomic because the sender thread counts while this thread runs.
  std::atomic<int> sent{0};
  std::thread sender([&] {
    while (channel->send(Line{"progress"})) ++sent;
  });
  // A flooding sender fills the channel and then waits for room.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (channel->queued() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The count stays at four because a fifth send waits outside the queue.
  EXPECT_EQ(channel->queued(), 4u);
  OutputItem item;
  // At most four lines are queued at the start, so 100 receives succeed only if the waiting sender
  // is woken again and again.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(channel->receive_until(deadline, item), LineChannel::Wait::Item);
    EXPECT_LE(channel->queued(), 4u);
  }
  // A receiver that leaves frees the sender.
  channel->close_receiving();
  // The join returns only because send() gives false once the receiver has closed. The count is
  // read after it, since a line can be received before the sender has counted it.
  sender.join();
  EXPECT_GE(sent.load(), 100);
  // Closing the receiving side also drops the lines still queued.
  EXPECT_EQ(channel->queued(), 0u);
}

TEST(LineSplitter, LinesAcrossReadsCarriageReturnsAndBadBytes) {
  // The carriage return before a line feed is removed, an empty line is kept, and finish()
  // delivers the last line although no line feed ends it.
  EXPECT_EQ(split({"ab", "c\r\nd\n", "\n", "last"}),
            (std::vector<std::string>{"line:abc", "line:d", "line:", "line:last"}));
  EXPECT_EQ(split({"ok\n\xff\xfe\nafter\n"}),
            (std::vector<std::string>{"line:ok", "error:stream did not contain valid UTF-8", "line:after"}));
  // A UTF-8 sequence split between two reads is still one valid line.
  EXPECT_EQ(split({"\xc3", "\xa9\n"}), (std::vector<std::string>{"line:\u00e9"}));
  // Each half is under the cap, but together they pass it by at least one byte, so the length must
  // be counted across reads. The line is reported once and the next one arrives whole.
  std::string big(kMaxLineBytes / 2 + 1, 'a');
  EXPECT_EQ(split({big, big, "\nnext\n"}), (std::vector<std::string>{"overlong", "line:next"}));
}

}  // namespace
}  // namespace vocira_diarize
