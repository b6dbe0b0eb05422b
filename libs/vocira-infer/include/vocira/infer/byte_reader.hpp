// Bounds-checked little-endian reading of a byte span. Every read either
// succeeds completely or returns false and leaves the position unchanged.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace vocira_infer {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t offset() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }

  bool read_i32(int32_t& out) { return read_pod(out); }
  bool read_u32(uint32_t& out) { return read_pod(out); }

  // A view of the next n bytes (no copy).
  bool read_bytes(size_t n, std::span<const uint8_t>& out) {
    if (n > remaining()) return false;
    out = bytes_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  bool read_string(size_t n, std::string_view& out) {
    std::span<const uint8_t> raw;
    if (!read_bytes(n, raw)) return false;
    out = std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size());
    return true;
  }

 private:
  template <typename T>
  bool read_pod(T& out) {
    if (sizeof(T) > remaining()) return false;
    std::memcpy(&out, bytes_.data() + pos_, sizeof(T));  // files are little-endian, as is x86-64
    pos_ += sizeof(T);
    return true;
  }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

}  // namespace vocira_infer
