// Writes small GGUF files in memory for the reader's tests and fuzz seed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vocira_infer::testing {

// Collects metadata, tensor infos and tensor data in three separate buffers, which build() joins,
// so kv and tensor calls may be mixed in any order. Nothing is validated: duplicate names and
// shapes that disagree with their data are written as given, which the refusal tests depend on.
class GgufBuilder {
 public:
  template <typename T>
  void put(std::vector<uint8_t>& out, T value) {
    // Copies the value in host byte order, so the output is little-endian only on a little-endian
    // machine. T sets the width written.
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof value);
  }
  void put_string(std::vector<uint8_t>& out, const std::string& s) {
    put<uint64_t>(out, s.size());
    out.insert(out.end(), s.begin(), s.end());
  }

  void kv_u32(const std::string& key, uint32_t v) {
    begin_kv(key, 4);
    put(kv_, v);
  }
  void kv_f32(const std::string& key, float v) {
    begin_kv(key, 6);
    put(kv_, v);
  }
  void kv_bool(const std::string& key, bool v) {
    begin_kv(key, 7);
    put<uint8_t>(kv_, v);
  }
  void kv_string(const std::string& key, const std::string& v) {
    begin_kv(key, 8);
    put_string(kv_, v);
  }
  void kv_strings(const std::string& key, const std::vector<std::string>& v) {
    begin_kv(key, 9);
    // An array is its element type, a 64-bit count, then the elements; each string element carries
    // its own length.
    put<uint32_t>(kv_, 8);
    put<uint64_t>(kv_, v.size());
    for (const auto& s : v) put_string(kv_, s);
  }
  void kv_i32s(const std::string& key, const std::vector<int32_t>& v) {
    begin_kv(key, 9);
    put<uint32_t>(kv_, 5);
    put<uint64_t>(kv_, v.size());
    for (int32_t x : v) put(kv_, x);
  }
  // Raw bytes after a key (for damaged entries).
  void kv_raw(const std::string& key, const std::vector<uint8_t>& bytes) {
    // begin_kv is bypassed, so the raw bytes must themselves start with the four-byte value type.
    ++n_kv_;
    put_string(kv_, key);
    kv_.insert(kv_.end(), bytes.begin(), bytes.end());
  }

  // A tensor whose data follows at the next aligned offset.
  void tensor(const std::string& name, uint32_t type, const std::vector<uint64_t>& ne,
              const std::vector<uint8_t>& data) {
    ++n_tensors_;
    put_string(info_, name);
    put<uint32_t>(info_, uint32_t(ne.size()));
    for (uint64_t x : ne) put(info_, x);
    put(info_, type);
    while (data_.size() % 32) data_.push_back(0);
    // The offset counts from the start of the data section and is taken after padding, before the
    // append: a 16-byte tensor at 0 puts the next one at 32.
    put<uint64_t>(info_, data_.size());
    data_.insert(data_.end(), data.begin(), data.end());
  }

  std::vector<uint8_t> build(uint32_t version = 3) const {
    std::vector<uint8_t> out = {'G', 'G', 'U', 'F'};
    // put is not a const member, so a const build() calls it through a copy.
    GgufBuilder self = *this;
    self.put(out, version);
    self.put<uint64_t>(out, n_tensors_);
    self.put<uint64_t>(out, n_kv_);
    out.insert(out.end(), kv_.begin(), kv_.end());
    out.insert(out.end(), info_.begin(), info_.end());
    while (out.size() % 32) out.push_back(0);
    // The padding above makes the data section start on a multiple of 32, as the offsets assume.
    // Nothing is padded after the last tensor, so the file ends on its final byte.
    out.insert(out.end(), data_.begin(), data_.end());
    return out;
  }

 private:
  void begin_kv(const std::string& key, uint32_t type) {
    ++n_kv_;
    put_string(kv_, key);
    put(kv_, type);
  }
  std::vector<uint8_t> kv_, info_, data_;
  uint64_t n_kv_ = 0, n_tensors_ = 0;
};

// A small valid file: a few metadata types and an F32 and a Q4_K tensor.
inline std::vector<uint8_t> small_gguf() {
  GgufBuilder b;
  b.kv_string("general.architecture", "test");
  b.kv_u32("test.count", 7);
  b.kv_f32("test.eps", 0.5f);
  b.kv_bool("test.flag", true);
  b.kv_strings("test.words", {"a", "bc", ""});
  b.kv_i32s("test.per_layer", {1, 2, 3});
  std::vector<uint8_t> f32(4 * 8);
  for (int i = 0; i < 8; ++i) {
    const float v = float(i);
    std::memcpy(f32.data() + 4 * i, &v, 4);
  }
  b.tensor("vec", 0, {8}, f32);
  // Two rows of 256 values, one 144-byte block each.
  b.tensor("mat", 12, {256, 2}, std::vector<uint8_t>(2 * 144, 1));
  return b.build();
}

}  // namespace vocira_infer::testing
