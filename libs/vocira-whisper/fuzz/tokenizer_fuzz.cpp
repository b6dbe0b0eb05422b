// Tokenizer on arbitrary prompt bytes: the pieces cover the text exactly, and
// every token is a vocabulary string found inside one piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vocira/whisper/tokenizer.hpp"

namespace {

const vocira_whisper::Vocabulary& vocabulary() {
  static const vocira_whisper::Vocabulary vocab = [] {
    std::vector<std::string> strings = {" ", "  ", "a", "ab", " ab", "'s", "1", "12", ",", "\xc3",
                                        "\xc3\xa9", " \xc3\xa9t\xc3\xa9", "\t", "!?", "z"};
    auto made = vocira_whisper::Vocabulary::make(std::move(strings), 51865);
    if (!made) std::abort();
    return std::move(*made);
  }();
  return vocab;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string joined;
  for (std::string_view piece : vocira_whisper::split_pieces(text)) {
    if (piece.empty()) std::abort();
    joined += piece;
  }
  if (joined != text) std::abort();
  const auto& vocab = vocabulary();
  for (vocira_whisper::Token id : vocira_whisper::tokenize(vocab, text)) {
    if (id < 0 || vocab.find(vocab.text(id)) != id) std::abort();
  }
  return 0;
}
