// Text to tokens, as the reference library tokenises an initial prompt.
//
// The text is cut into pieces by the GPT-2 pattern
//   's|'t|'re|'ve|'m|'ll|'d| ?[[:alpha:]]+| ?[[:digit:]]+| ?[^\s[:alpha:][:digit:]]+|\s+(?!\S)|\s+
// read on bytes in the "C" locale (only ASCII letters and digits count as
// such; every byte >= 0x80 is "other"), and each piece is covered left to
// right by the longest byte string the vocabulary holds. There are no BPE
// merges; a byte that starts no vocabulary string is dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vocira/whisper/vocabulary.hpp"

namespace vocira_whisper {

// The pieces of the pattern above, in order; together they cover the text.
std::vector<std::string_view> split_pieces(std::string_view text);

std::vector<Token> tokenize(const Vocabulary& vocab, std::string_view text);

}  // namespace vocira_whisper
