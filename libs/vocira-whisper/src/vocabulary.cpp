/*
 * Builds the token table for a given vocabulary size and answers exact lookups of byte strings.
 * make() first fixes the special ids, then fills the texts, which depend on those ids, and last
 * indexes the strings that came from the file. The tokenizer uses that index with longest_ as the
 * upper bound of its first try.
 */
#include "vocira/whisper/vocabulary.hpp"

#include <algorithm>

#include "vocira/whisper/languages.hpp"

namespace vocira_whisper {

vocira_base::Result<Vocabulary> Vocabulary::make(std::vector<std::string> file_tokens, int32_t n_vocab) {
  if (n_vocab < 51864 || n_vocab > 51866) {
    return vocira_base::Err("unsupported vocabulary size " + std::to_string(n_vocab));
  }
  Vocabulary v;
  // The English-only layout, shifted by one (end of text) and by the extra
  // language slots on multilingual models.
  v.eot_ = 50256;
  v.sot_ = 50257;
  v.translate_ = 50357;
  v.transcribe_ = 50358;
  v.solm_ = 50359;
  v.prev_ = 50360;
  v.nospeech_ = 50361;
  v.notimestamps_ = 50362;
  v.beg_ = 50363;
  v.texts_.resize(size_t(n_vocab));
  if (v.is_multilingual()) {
    v.eot_ += 1;
    v.sot_ += 1;
    // With 99 languages the shift is 1 and beg_ becomes 50364; with 100 it is 2 and beg_ becomes
    // 50365.
    const int shift = v.language_count() - 98;
    for (Token* id : {&v.translate_, &v.transcribe_, &v.solm_, &v.prev_, &v.nospeech_,
                      &v.notimestamps_, &v.beg_}) {
      *id += shift;
    }
  }
  // Keeps the copy loop below within texts_.
  if (file_tokens.size() > size_t(n_vocab)) {
    return vocira_base::Err("vocabulary holds " + std::to_string(file_tokens.size()) + " strings, more than n_vocab");
  }

  const size_t n_file = file_tokens.size();
  for (size_t i = 0; i < n_file; ++i) v.texts_[i] = std::move(file_tokens[i]);
  // The file's own strings take precedence, even at special ids; only the ids after them get
  // placeholders. With beg_ at 50364, id 50464 becomes [_TT_100].
  for (Token id = Token(n_file); id < n_vocab; ++id) {
    std::string& t = v.texts_[size_t(id)];
    if (id > v.beg_) {
      t = "[_TT_" + std::to_string(id - v.beg_) + "]";
    } else if (id == v.eot_) {
      t = "[_EOT_]";
    } else if (id == v.sot_) {
      t = "[_SOT_]";
    } else if (id == v.translate_) {
      t = "[_TRANSLATE_]";
    } else if (id == v.transcribe_) {
      t = "[_TRANSCRIBE_]";
    } else if (id == v.solm_) {
      t = "[_SOLM_]";
    } else if (id == v.prev_) {
      t = "[_PREV_]";
    } else if (id == v.nospeech_) {
      t = "[_NOSP_]";
    } else if (id == v.notimestamps_) {
      t = "[_NOT_]";
    } else if (id == v.beg_) {
      t = "[_BEG_]";
    } else if (id > v.sot_ && id <= v.sot_ + v.language_count()) {
      t = "[_LANG_" + std::string(language_code(id - v.sot_ - 1)) + "]";
    } else {
      t = "[_extra_token_" + std::to_string(id) + "]";
    }
  }

  // Only the file's strings are looked up: the tokenizer's pieces never
  // spell a placeholder. A later duplicate wins, as in the reference.
  v.lookup_.reserve(n_file);
  for (size_t i = 0; i < n_file; ++i) {
    // The keys are views into texts_, so its strings must not change from here on. Moving the
    // Vocabulary keeps them valid, because the vector's storage moves along.
    v.lookup_[std::string_view(v.texts_[i])] = Token(i);
    v.longest_ = std::max(v.longest_, v.texts_[i].size());
  }
  v.space_ = v.find(" ");
  return v;
}

// Returns -1 for unknown bytes, which the tokenizer takes as a sign to try a shorter piece.
Token Vocabulary::find(std::string_view bytes) const {
  auto it = lookup_.find(bytes);
  return it == lookup_.end() ? -1 : it->second;
}

}  // namespace vocira_whisper
