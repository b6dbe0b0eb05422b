// Any bytes as helper output: line splitting and frame reading never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "../src/output_reader.hpp"
#include "vocira/diarize/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Room for every line the input can hold: nothing receives while feeding,
  // and a full channel waits for a receiver.
  vocira_diarize::LineChannel channel(size + 2);
  vocira_diarize::LineSplitter splitter;
  // Split in two feeds so lines that straddle reads are covered.
  splitter.feed(bytes.substr(0, size / 2), channel);
  splitter.feed(bytes.substr(size / 2), channel);
  splitter.finish(channel);
  channel.close_sending();
  vocira_diarize::OutputItem item;
  while (channel.receive_until({}, item) == vocira_diarize::LineChannel::Wait::Item) {
    if (auto* line = std::get_if<vocira_diarize::Line>(&item)) (void)vocira_diarize::read_frame(line->text);
  }
  return 0;
}
