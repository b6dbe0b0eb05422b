// The token table of a Whisper model: the byte strings the file stores, the
// special tokens the file does not store (their ids follow from n_vocab), and
// the reverse lookup the tokenizer uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vocira/base/result.hpp"

namespace vocira_whisper {

using Token = int32_t;

// 1,501 timestamp tokens follow <|0.00|>: token beg + k stands for k * 20 ms.
inline constexpr int kTimestampCount = 1501;

class Vocabulary {
 public:
  // `file_tokens` are the strings of ids 0 .. file_tokens.size() - 1 as the
  // model file stores them (bytes as they are, not necessarily UTF-8).
  // n_vocab must be one of the real layouts: 51864 (English only), 51865 (99
  // languages) or 51866 (100 languages), and the file may not hold more
  // strings than n_vocab.
  static vocira_base::Result<Vocabulary> make(std::vector<std::string> file_tokens, int32_t n_vocab);

  // Move-only: the lookup table points into the token texts.
  Vocabulary(Vocabulary&&) = default;
  Vocabulary& operator=(Vocabulary&&) = default;
  Vocabulary(const Vocabulary&) = delete;
  Vocabulary& operator=(const Vocabulary&) = delete;

  int32_t n_vocab() const { return int32_t(texts_.size()); }
  bool is_multilingual() const { return n_vocab() >= 51865; }
  int language_count() const { return n_vocab() - 51765 - (is_multilingual() ? 1 : 0); }

  Token eot() const { return eot_; }
  Token sot() const { return sot_; }
  Token translate() const { return translate_; }
  Token transcribe() const { return transcribe_; }
  Token solm() const { return solm_; }
  Token prev() const { return prev_; }
  Token nospeech() const { return nospeech_; }
  Token notimestamps() const { return notimestamps_; }
  Token beg() const { return beg_; }  // <|0.00|>
  Token language_token(int language_id) const { return sot_ + 1 + language_id; }
  // The single-space token " ", or -1 when the file has none.
  Token space() const { return space_; }

  // The token's bytes; ids past the file's strings have placeholder texts
  // such as "[_EOT_]", "[_LANG_en]" or "[_TT_385]". Requires 0 <= id < n_vocab.
  const std::string& text(Token id) const { return texts_[size_t(id)]; }

  // The id of a byte string the file stores (the highest id when the file
  // holds it more than once), or -1.
  Token find(std::string_view bytes) const;
  // Length in bytes of the longest stored string.
  size_t longest() const { return longest_; }

 private:
  Vocabulary() = default;

  std::vector<std::string> texts_;
  std::unordered_map<std::string_view, Token> lookup_;
  size_t longest_ = 0;
  Token eot_ = 0, sot_ = 0, translate_ = 0, transcribe_ = 0, solm_ = 0, prev_ = 0, nospeech_ = 0,
        notimestamps_ = 0, beg_ = 0, space_ = -1;
};

}  // namespace vocira_whisper
