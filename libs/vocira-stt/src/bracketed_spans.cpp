#include "vocira/stt/whisper_engine.hpp"

namespace vocira_stt::whisper {

// Brackets are ASCII, and UTF-8 never uses ASCII bytes inside a multi-byte
// character, so a pass over the bytes keeps every character whole.
std::string drop_bracketed_spans(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int square = 0;
  int paren = 0;
  for (char c : text) {
    if (c == '(') {
      ++paren;
    } else if (c == ')' && paren > 0) {
      --paren;
    } else if (c == '[') {
      ++square;
    } else if (c == ']' && square > 0) {
      --square;
    } else if (square == 0 && paren == 0) {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace vocira_stt::whisper
