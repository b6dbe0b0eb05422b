// The vocabulary of a Gemma 4 GGUF file and its tokenizer: byte-pair
// encoding over UTF-8 with spaces written as U+2581, byte-token fallback,
// and special markers split out before merging.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vocira/base/result.hpp"
#include "vocira/infer/gguf.hpp"

namespace vocira_gemma {

using Token = int32_t;

// Token attribute bits, numbered as the reference runtime numbers them.
enum TokenAttr : uint32_t {
  kAttrUnknown = 1 << 0,
  kAttrUnused = 1 << 1,
  kAttrNormal = 1 << 2,
  kAttrControl = 1 << 3,
  kAttrUserDefined = 1 << 4,
  kAttrByte = 1 << 5,
};

class Vocab {
 public:
  // Reads tokenizer.ggml.* from the file; every id and array length checked.
  static vocira_base::Result<Vocab> load(const vocira_infer::gguf::File& file);

  int32_t size() const { return int32_t(texts_.size()); }
  Token bos() const { return bos_; }
  Token eos() const { return eos_; }
  bool add_bos() const { return true; }  // always on for this tokenizer
  bool add_eos() const { return add_eos_; }
  bool is_eog(Token id) const;
  uint32_t attr(Token id) const { return attrs_[size_t(id)]; }
  const std::string& text(Token id) const { return texts_[size_t(id)]; }

  // add_special puts BOS first; parse_special also recognises control
  // markers in the text (user-defined markers are always recognised).
  std::vector<Token> tokenize(std::string_view text, bool add_special, bool parse_special) const;

  // The bytes of one token; `special` renders control tokens as their text.
  // Byte tokens give one raw byte, so a character may span several tokens.
  std::string token_to_piece(Token id, bool special) const;

 private:
  void encode_raw(std::string_view text, std::vector<Token>& out) const;
  void encode_run(std::string_view run, std::vector<Token>& out) const;
  int merge_rank(std::string_view left, std::string_view right) const;

  std::vector<std::string> texts_;
  std::vector<uint32_t> attrs_;
  std::unordered_map<std::string, Token> ids_;
  std::unordered_map<std::string, int> merge_ranks_;  // key: left + '\0' + right
  std::vector<Token> specials_;  // longest text first
  std::vector<Token> eog_;
  Token byte_tokens_[256];
  Token bos_ = 2, eos_ = 1;
  bool add_eos_ = false;
};

}  // namespace vocira_gemma
