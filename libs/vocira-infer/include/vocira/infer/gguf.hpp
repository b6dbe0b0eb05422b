// Reader of GGUF model files (versions 2 and 3): the metadata key/value
// pairs and the tensor directory, with tensors pointing into the file's
// bytes (normally a MappedFile, so weights stay in their stored format).
//
// Every header field, count, string length, type, shape, offset and size is
// checked before use; a damaged file gives an error text naming what was
// wrong, never a crash or an allocation larger than the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vocira/base/result.hpp"
#include "vocira/infer/mapped_file.hpp"
#include "vocira/infer/tensor.hpp"

namespace vocira_infer::gguf {

enum class ValueType : uint32_t {
  UInt8 = 0,
  Int8 = 1,
  UInt16 = 2,
  Int16 = 3,
  UInt32 = 4,
  Int32 = 5,
  Float32 = 6,
  Bool = 7,
  String = 8,
  Array = 9,
  UInt64 = 10,
  Int64 = 11,
  Float64 = 12,
};

// One metadata value. Scalars are held widened; arrays keep their element
// type and either their strings or their raw little-endian elements.
struct Value {
  ValueType type = ValueType::UInt8;
  uint64_t u = 0;  // unsigned integers and bool
  int64_t i = 0;   // signed integers
  double f = 0;    // floats
  std::string_view s;
  ValueType element_type = ValueType::UInt8;
  uint64_t count = 0;
  std::vector<std::string_view> strings;   // string arrays
  std::span<const uint8_t> raw;            // other arrays, count elements

  // Element k of a numeric or bool array, as a number (caller checks k < count).
  double number_at(uint64_t k) const;
};

class File {
 public:
  // Maps the file and reads its directory.
  static vocira_base::Result<File> open(const std::string& path);
  // Reads the directory of bytes that outlive the File (no ownership).
  static vocira_base::Result<File> parse(std::span<const uint8_t> bytes);

  uint32_t version() const { return version_; }
  uint64_t alignment() const { return alignment_; }
  size_t size_bytes() const { return bytes_.size(); }

  const Value* find(std::string_view key) const;
  const std::vector<std::string>& keys() const { return keys_; }

  // Typed access: an error names the key when it is absent or of another type.
  vocira_base::Result<std::string_view> get_string(std::string_view key) const;
  vocira_base::Result<uint32_t> get_u32(std::string_view key) const;
  vocira_base::Result<float> get_f32(std::string_view key) const;
  vocira_base::Result<bool> get_bool(std::string_view key) const;
  // An array of u32, i32 or bool of exactly `n` elements, or a u32 scalar
  // repeated `n` times.
  vocira_base::Result<std::vector<uint32_t>> get_u32_per(std::string_view key, size_t n) const;

  const std::vector<Tensor>& tensors() const { return tensors_; }
  const Tensor* tensor(std::string_view name) const;

 private:
  MappedFile mapping_;
  std::span<const uint8_t> bytes_;
  uint32_t version_ = 0;
  uint64_t alignment_ = 32;
  std::vector<std::string> keys_;
  std::unordered_map<std::string, Value> metadata_;
  std::vector<Tensor> tensors_;
  std::unordered_map<std::string, size_t> tensor_index_;
};

}  // namespace vocira_infer::gguf
