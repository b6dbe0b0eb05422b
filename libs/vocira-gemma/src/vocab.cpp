/*
 * Turns text into token ids and ids back into text, from tables read out of a GGUF file. load()
 * fills the texts, attributes, ids and merge ranks, then derives the end-of-generation ids,
 * special markers and byte fallbacks from them; the other methods only read. A token id is an
 * index into both the text and the attribute table. tokenize() cuts text at special markers,
 * encode_raw() replaces spaces and separates line feeds, and encode_run() merges characters by
 * rank before looking the results up.
 */
#include "vocira/gemma/vocab.hpp"

#include <algorithm>
#include <cstdio>
#include <queue>

namespace vocira_gemma {
namespace {

using vocira_base::Err;
using vocira_base::Result;

constexpr std::string_view kSpaceMark = "\xe2\x96\x81";  // U+2581

// A type outside 1 to 6 gives no flag, and a token without flags is no special marker and renders
// as an empty piece.
uint32_t attr_of_type(double type) {
  switch (int(type)) {
    case 1: return kAttrNormal;
    case 2: return kAttrUnknown;
    case 3: return kAttrControl;
    case 4: return kAttrUserDefined;
    case 5: return kAttrUnused;
    case 6: return kAttrByte;
    default: return 0;
  }
}

// Length of the UTF-8 sequence a lead byte announces (1 for stray bytes).
size_t utf8_len(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xe0) == 0xc0) return 2;
  if ((lead & 0xf0) == 0xe0) return 3;
  if ((lead & 0xf8) == 0xf0) return 4;
  return 1;
}

// The zero byte keeps pairs apart that join to the same text: "ab" + "c" and "a" + "bc" get
// different keys.
std::string merge_key(std::string_view left, std::string_view right) {
  std::string key(left);
  key.push_back('\0');
  key.append(right);
  return key;
}

}  // namespace

Result<Vocab> Vocab::load(const vocira_infer::gguf::File& file) {
  using vocira_infer::gguf::ValueType;
  Vocab v;
  auto model = file.get_string("tokenizer.ggml.model");
  if (!model) return Err(model.error());
  if (*model != "gemma4") return Err("unsupported tokenizer '" + std::string(*model) + "'");
  const auto* tokens = file.find("tokenizer.ggml.tokens");
  if (!tokens || tokens->type != ValueType::Array || tokens->element_type != ValueType::String)
    return Err("missing or invalid tokenizer.ggml.tokens");
  const size_t n = tokens->strings.size();
  if (n == 0 || n > size_t(INT32_MAX)) return Err("tokenizer.ggml.tokens is empty or too large");
  const auto* types = file.find("tokenizer.ggml.token_type");
  if (!types || types->type != ValueType::Array || types->count != n ||
      (types->element_type != ValueType::Int32 && types->element_type != ValueType::UInt32))
    return Err("missing or invalid tokenizer.ggml.token_type");

  v.texts_.reserve(n);
  v.attrs_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    v.texts_.emplace_back(tokens->strings[i]);
    v.attrs_[i] = attr_of_type(types->number_at(i));
    // With duplicate texts the first id wins the lookup, while later ids still render through
    // texts_.
    v.ids_.emplace(v.texts_.back(), Token(i));
  }
  // A missing key yields the fallback, but a key that is present and malformed or out of range
  // fails the load.
  auto id_key = [&](const char* key, Token fallback) -> Result<Token> {
    if (!file.find(key)) return fallback;
    auto id = file.get_u32(key);
    if (!id) return Err(id.error());
    if (*id >= n) return Err(std::string(key) + " is outside the vocabulary");
    return Token(*id);
  };
  auto bos = id_key("tokenizer.ggml.bos_token_id", 2);
  auto eos = id_key("tokenizer.ggml.eos_token_id", 1);
  if (!bos) return Err(bos.error());
  if (!eos) return Err(eos.error());
  // The fallbacks 2 and 1 bypass the range check in id_key, so at least three tokens are needed
  // for both to be valid indexes.
  if (n <= 2) return Err("tokenizer.ggml.tokens is too small");
  v.bos_ = *bos;
  v.eos_ = *eos;
  if (file.find("tokenizer.ggml.add_eos_token")) {
    auto add_eos = file.get_bool("tokenizer.ggml.add_eos_token");
    if (!add_eos) return Err(add_eos.error());
    v.add_eos_ = *add_eos;
  }

  const auto* merges = file.find("tokenizer.ggml.merges");
  if (!merges || merges->type != ValueType::Array || merges->element_type != ValueType::String)
    return Err("missing or invalid tokenizer.ggml.merges");
  v.merge_ranks_.reserve(merges->strings.size());
  for (size_t r = 0; r < merges->strings.size(); ++r) {
    const std::string_view m = merges->strings[r];
    // Searching from index 1 lets the left part be a space itself: two spaces and "x" split into "
    // " and "x".
    const size_t space = m.size() > 1 ? m.find(' ', 1) : std::string_view::npos;
    if (space == std::string_view::npos) return Err("tokenizer merge " + std::to_string(r) + " has no space");
    // The position in the list is the rank, and lower ranks merge first. A repeated pair keeps its
    // earlier rank.
    v.merge_ranks_.emplace(merge_key(m.substr(0, space), m.substr(space + 1)), int(r));
  }

  // End of generation: the EOS id and the tokens that end a turn or a tool
  // call. Each is treated as a control token from then on.
  v.eog_.push_back(v.eos_);
  for (const char* text : {"<eos>", "<turn|>", "<|tool_response>", "<end_of_turn>"}) {
    auto it = v.ids_.find(text);
    if (it != v.ids_.end() && std::find(v.eog_.begin(), v.eog_.end(), it->second) == v.eog_.end())
      v.eog_.push_back(it->second);
  }
  // The flag is added to the existing ones, and this must happen before specials_ is collected
  // below, or these tokens could be left out of it.
  for (Token id : v.eog_) v.attrs_[size_t(id)] |= kAttrControl;
  for (size_t i = 0; i < n; ++i)
    if ((v.attrs_[i] & kAttrControl) && v.texts_[i].find("unused") != std::string::npos)
      v.attrs_[i] |= kAttrUnused;

  // Empty texts are left out because tokenize() would find an empty marker at offset 0 forever
  // without consuming input.
  for (size_t i = 0; i < n; ++i)
    if ((v.attrs_[i] & (kAttrControl | kAttrUserDefined | kAttrUnknown)) && !v.texts_[i].empty())
      v.specials_.push_back(Token(i));
  // Longest first, so a marker that contains a shorter one is cut out whole. Equal lengths stay in
  // id order.
  std::stable_sort(v.specials_.begin(), v.specials_.end(), [&](Token a, Token b) {
    return v.texts_[size_t(a)].size() > v.texts_[size_t(b)].size();
  });

  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    auto it = v.ids_.find(name);
    // -1 records that the vocabulary has no token for this byte; encode_run() checks for it.
    v.byte_tokens_[b] = it == v.ids_.end() ? -1 : it->second;
  }
  return v;
}

bool Vocab::is_eog(Token id) const { return std::find(eog_.begin(), eog_.end(), id) != eog_.end(); }

// Splits the text by one marker after another, then encodes what is left between them. With
// "<eos>" as a parsed marker, "a<eos>b" becomes raw "a", the token, raw "b". Empty text gives just
// the BOS id, or nothing without add_special.
std::vector<Token> Vocab::tokenize(std::string_view text, bool add_special, bool parse_special) const {
  // Fragments: either a special token (token >= 0) or raw text.
  struct Fragment {
    Token token;
    std::string_view text;
  };
  std::vector<Fragment> fragments;
  if (!text.empty()) fragments.push_back({-1, text});
  for (Token special : specials_) {
    const uint32_t a = attrs_[size_t(special)];
    // User-defined markers are matched in either mode; control and unknown ones stay ordinary text
    // unless parse_special is set.
    if (!parse_special && (a & (kAttrControl | kAttrUnknown))) continue;
    const std::string& marker = texts_[size_t(special)];
    std::vector<Fragment> next;
    next.reserve(fragments.size());
    for (const Fragment& f : fragments) {
      if (f.token >= 0) {
        next.push_back(f);
        continue;
      }
      std::string_view rest = f.text;
      for (size_t at; (at = rest.find(marker)) != std::string_view::npos;) {
        if (at > 0) next.push_back({-1, rest.substr(0, at)});
        next.push_back({special, {}});
        rest.remove_prefix(at + marker.size());
      }
      if (!rest.empty()) next.push_back({-1, rest});
    }
    fragments = std::move(next);
  }

  std::vector<Token> out;
  if (add_special) out.push_back(bos_);
  for (const Fragment& f : fragments) {
    if (f.token >= 0)
      out.push_back(f.token);
    else
      encode_raw(f.text, out);
  }
  return out;
}

void Vocab::encode_raw(std::string_view text, std::vector<Token>& out) const {
  std::string marked;
  // A space grows from one byte to three, so this covers the worst case.
  marked.reserve(text.size() * 3);
  for (char c : text) {
    if (c == ' ')
      marked.append(kSpaceMark);
    else
      marked.push_back(c);
  }
  // Runs of line feeds are kept apart from the rest.
  std::string_view rest = marked;
  while (!rest.empty()) {
    const bool feeds = rest[0] == '\n';
    size_t end = 0;
    while (end < rest.size() && (rest[end] == '\n') == feeds) ++end;
    const std::string_view run = rest.substr(0, end);
    rest.remove_prefix(end);
    if (feeds) {
      // A whole run such as three line feeds becomes one token if the vocabulary has it; otherwise
      // it goes through the merges like other text.
      auto it = ids_.find(std::string(run));
      if (it != ids_.end()) {
        out.push_back(it->second);
        continue;
      }
    }
    encode_run(run, out);
  }
}

int Vocab::merge_rank(std::string_view left, std::string_view right) const {
  auto it = merge_ranks_.find(merge_key(left, right));
  return it == merge_ranks_.end() ? -1 : it->second;
}

// The characters form a linked list over run, and a merge extends the left symbol and empties the
// right one. With "a b" at rank 0 and "ab c" at rank 1, "abc" first becomes "ab", "c"; that merge
// queues the new pair, which then gives "abc".
void Vocab::encode_run(std::string_view run, std::vector<Token>& out) const {
  struct Symbol {
    int prev, next;
    size_t start, len;
  };
  std::vector<Symbol> symbols;
  for (size_t pos = 0; pos < run.size();) {
    // A sequence cut off by the end of the run is clamped to the bytes left.
    const size_t len = std::min(utf8_len(uint8_t(run[pos])), run.size() - pos);
    symbols.push_back({int(symbols.size()) - 1, int(symbols.size()) + 1, pos, len});
    pos += len;
  }
  if (symbols.empty()) return;
  symbols.back().next = -1;

  struct Bigram {
    int left, right, rank;
    size_t size;  // combined length when queued; a mismatch later means stale
  };
  auto worse = [](const Bigram& a, const Bigram& b) {
    // The queue puts its greatest element on top, so the order is reversed: lowest rank first,
    // then leftmost. In "aaa" the first two letters merge before the last two.
    return a.rank > b.rank || (a.rank == b.rank && a.left > b.left);
  };
  std::priority_queue<Bigram, std::vector<Bigram>, decltype(worse)> queue(worse);
  auto try_add = [&](int left, int right) {
    if (left < 0 || right < 0) return;
    const Symbol& l = symbols[size_t(left)];
    const Symbol& r = symbols[size_t(right)];
    const int rank = merge_rank(run.substr(l.start, l.len), run.substr(r.start, r.len));
    if (rank >= 0) queue.push({left, right, rank, l.len + r.len});
  };
  for (size_t i = 0; i + 1 < symbols.size(); ++i) try_add(int(i), int(i + 1));

  while (!queue.empty()) {
    const Bigram top = queue.top();
    queue.pop();
    Symbol& l = symbols[size_t(top.left)];
    Symbol& r = symbols[size_t(top.right)];
    // Queued pairs are not removed when a symbol changes, so outdated ones are dropped here. Once
    // "a" has absorbed "b", a queued "b c" finds a left length of 0.
    if (l.len == 0 || r.len == 0 || l.len + r.len != top.size || l.next != top.right) continue;
    l.len += r.len;
    r.len = 0;
    l.next = r.next;
    if (r.next >= 0) symbols[size_t(r.next)].prev = top.left;
    try_add(l.prev, top.left);
    try_add(top.left, l.next);
  }

  // Symbol 0 is a valid start because a merge keeps its left symbol.
  for (int i = 0; i >= 0; i = symbols[size_t(i)].next) {
    const Symbol& s = symbols[size_t(i)];
    const std::string_view piece = run.substr(s.start, s.len);
    auto it = ids_.find(std::string(piece));
    if (it != ids_.end()) {
      out.push_back(it->second);
      continue;
    }
    // A piece without an id is spelled out byte by byte; a byte without a token adds nothing.
    for (char c : piece) {
      const Token b = byte_tokens_[uint8_t(c)];
      if (b >= 0) out.push_back(b);
    }
  }
}

std::string Vocab::token_to_piece(Token id, bool special) const {
  if (id < 0 || id >= size()) return {};
  const uint32_t a = attrs_[size_t(id)];
  const std::string& text = texts_[size_t(id)];
  // Tested first because load() can add the control flag to a token that also has another one.
  if (a & (kAttrControl | kAttrUnknown)) return special ? text : std::string();
  if (a & kAttrUserDefined) return text;
  if (a & kAttrNormal) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
      if (text.compare(i, kSpaceMark.size(), kSpaceMark) == 0) {
        out.push_back(' ');
        i += kSpaceMark.size();
      } else {
        out.push_back(text[i++]);
      }
    }
    return out;
  }
  if (a & kAttrByte) {
    unsigned value = 0;
    // "<0x0A>" gives a single line feed; text of another length gives an empty piece.
    if (text.size() == 6 && std::sscanf(text.c_str(), "<0x%02X>", &value) == 1)
      return std::string(1, char(value));
    return {};
  }
  return {};
}

}  // namespace vocira_gemma
