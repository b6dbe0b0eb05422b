/*
 * Parses a GGUF file held in memory into metadata values and tensor descriptors. File::parse()
 * reads the header, the metadata and the tensor infos in that order through one Cursor, then finds
 * the data section behind them and checks each tensor against it. Strings, scalar arrays and
 * tensor data point into the given bytes, which must therefore outlive the File; File::open() sees
 * to that by moving the mapping into it. The first error ends the parse, and the typed getters
 * report a missing key or a wrong type as an error.
 */
#include "vocira/infer/gguf.hpp"

#include <cstring>
#include <limits>

#include "vocira/infer/kquants.hpp"

namespace vocira_infer::gguf {
namespace {

using vocira_base::Err;
using vocira_base::Result;

constexpr uint64_t kMaxKeyBytes = 65535;
constexpr uint64_t kMaxNameBytes = 255;

// Bounds-checked little-endian cursor over the file.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t offset() const { return pos_; }
  // pos_ never passes the end, so this cannot wrap. The reads compare lengths with it instead of
  // adding them to pos_, where a huge 64-bit length could overflow.
  size_t remaining() const { return bytes_.size() - pos_; }

  template <typename T>
  bool read(T& out) {
    if (sizeof(T) > remaining()) return false;
    // Values in the file have no particular alignment, hence memcpy. The bytes are taken in host
    // order, which requires a little-endian host.
    std::memcpy(&out, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }
  bool read_string(std::string_view& out) {
    uint64_t n;
    // On failure the cursor may already be past the length, so callers must stop and not retry.
    if (!read(n) || n > remaining()) return false;
    out = std::string_view(reinterpret_cast<const char*>(bytes_.data() + pos_), size_t(n));
    pos_ += size_t(n);
    return true;
  }
  bool read_raw(uint64_t n, std::span<const uint8_t>& out) {
    if (n > remaining()) return false;
    out = bytes_.subspan(pos_, size_t(n));
    pos_ += size_t(n);
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Size in bytes of a fixed-size scalar type, or 0 for strings, arrays and
// unknown codes.
size_t scalar_size(uint32_t type) {
  switch (static_cast<ValueType>(type)) {
    case ValueType::UInt8:
    case ValueType::Int8:
    case ValueType::Bool: return 1;
    case ValueType::UInt16:
    case ValueType::Int16: return 2;
    case ValueType::UInt32:
    case ValueType::Int32:
    case ValueType::Float32: return 4;
    case ValueType::UInt64:
    case ValueType::Int64:
    case ValueType::Float64: return 8;
    case ValueType::String:
    case ValueType::Array: return 0;
  }
  // Codes outside the enum match no case and end up here.
  return 0;
}

// Must pass before a code from the file is used as a ValueType. A new type needs this bound and
// scalar_size() changed together.
bool known_type(uint32_t type) { return type <= 12; }

// Reads one scalar of `type` (not string or array) at `p` into v.
void decode_scalar(ValueType type, const uint8_t* p, Value& v) {
  // The tag argument only carries the type to read. Unsigned integers and bools widen into v.u,
  // signed ones into v.i and floating-point ones into v.f.
  auto get = [p](auto tag) {
    decltype(tag) x;
    std::memcpy(&x, p, sizeof x);
    return x;
  };
  switch (type) {
    case ValueType::UInt8: v.u = get(uint8_t{}); break;
    case ValueType::Int8: v.i = get(int8_t{}); break;
    case ValueType::UInt16: v.u = get(uint16_t{}); break;
    case ValueType::Int16: v.i = get(int16_t{}); break;
    case ValueType::UInt32: v.u = get(uint32_t{}); break;
    case ValueType::Int32: v.i = get(int32_t{}); break;
    case ValueType::Float32: v.f = get(float{}); break;
    case ValueType::Bool: v.u = get(uint8_t{}); break;
    case ValueType::UInt64: v.u = get(uint64_t{}); break;
    case ValueType::Int64: v.i = get(int64_t{}); break;
    case ValueType::Float64: v.f = get(double{}); break;
    case ValueType::String:
    case ValueType::Array: break;
  }
}

// Leaves the cursor just behind the value, ready for the next key. The key is used only in error
// messages.
Result<Value> read_value(Cursor& in, uint32_t type, const std::string& key) {
  Value v;
  if (!known_type(type)) return Err("metadata '" + key + "' has unknown type " + std::to_string(type));
  v.type = static_cast<ValueType>(type);
  if (v.type == ValueType::String) {
    if (!in.read_string(v.s)) return Err("metadata '" + key + "' runs past the end of the file");
    return v;
  }
  if (v.type != ValueType::Array) {
    std::span<const uint8_t> raw;
    // Strings and arrays have been separated out and the code is known, so scalar_size() is not
    // zero here.
    if (!in.read_raw(scalar_size(type), raw)) return Err("metadata '" + key + "' runs past the end of the file");
    decode_scalar(v.type, raw.data(), v);
    if (v.type == ValueType::Bool && v.u > 1) return Err("metadata '" + key + "' is not a valid bool");
    return v;
  }
  uint32_t element;
  if (!in.read(element) || !in.read(v.count)) return Err("metadata '" + key + "' runs past the end of the file");
  // Arrays of arrays are refused. With strings handled below, this also ensures a nonzero element
  // size for the later division.
  if (!known_type(element) || element == uint32_t(ValueType::Array))
    return Err("metadata '" + key + "' has an array of unsupported type " + std::to_string(element));
  v.element_type = static_cast<ValueType>(element);
  if (v.element_type == ValueType::String) {
    // Each string takes at least its 8-byte length: bounds the reservation.
    if (v.count > in.remaining() / 8) return Err("metadata '" + key + "' runs past the end of the file");
    v.strings.reserve(size_t(v.count));
    for (uint64_t k = 0; k < v.count; ++k) {
      std::string_view s;
      if (!in.read_string(s)) return Err("metadata '" + key + "' runs past the end of the file");
      v.strings.push_back(s);
    }
    return v;
  }
  const size_t size = scalar_size(element);
  // The division comes first so that v.count * size cannot overflow: 100 bytes left and 8-byte
  // elements allow at most 12. The elements stay undecoded in raw until number_at() asks for one.
  if (v.count > in.remaining() / size || !in.read_raw(v.count * size, v.raw))
    return Err("metadata '" + key + "' runs past the end of the file");
  return v;
}

}  // namespace

// Needs k < count and an array of scalars; the caller checks both. Integers beyond 2^53 may lose
// low bits in the double.
double Value::number_at(uint64_t k) const {
  Value element;
  decode_scalar(element_type, raw.data() + k * scalar_size(uint32_t(element_type)), element);
  switch (element_type) {
    case ValueType::Int8:
    case ValueType::Int16:
    case ValueType::Int32:
    case ValueType::Int64: return double(element.i);
    case ValueType::Float32:
    case ValueType::Float64: return element.f;
    default: return double(element.u);
  }
}

Result<File> File::open(const std::string& path) {
  auto mapping = MappedFile::open(path);
  if (!mapping) return Err(mapping.error());
  auto file = parse(mapping->bytes());
  if (!file) return Err(file.error());
  // The parsed values already point into the mapped bytes, so the File must own the mapping, and
  // moving it must not change their address.
  file->mapping_ = std::move(*mapping);
  return std::move(*file);
}

Result<File> File::parse(std::span<const uint8_t> bytes) {
  File file;
  file.bytes_ = bytes;
  Cursor in(bytes);
  uint32_t magic;
  // Comparing bytes in file order makes the test independent of how the integer is laid out.
  if (!in.read(magic) || std::memcmp(&magic, "GGUF", 4) != 0) return Err("not a GGUF file (bad magic)");
  if (!in.read(file.version_)) return Err("GGUF header is truncated");
  if (file.version_ != 2 && file.version_ != 3) return Err("unsupported GGUF version " + std::to_string(file.version_));
  uint64_t n_tensors, n_kv;
  if (!in.read(n_tensors) || !in.read(n_kv)) return Err("GGUF header is truncated");
  // A metadata entry takes at least 8 + 4 + 1 bytes, a tensor info at least 8 + 4 + 8 + 4 + 8.
  if (n_kv > in.remaining() / 13) return Err("GGUF metadata count is larger than the file allows");
  // Both counts are checked before they drive a loop or a reservation, so an absurd count fails
  // here and not in infos.reserve().
  if (n_tensors > in.remaining() / 32) return Err("GGUF tensor count is larger than the file allows");

  for (uint64_t k = 0; k < n_kv; ++k) {
    std::string_view key;
    if (!in.read_string(key)) return Err("metadata entry " + std::to_string(k) + " is truncated");
    if (key.empty() || key.size() > kMaxKeyBytes)
      return Err("metadata entry " + std::to_string(k) + " has an invalid key");
    std::string name(key);
    if (file.metadata_.count(name)) return Err("metadata key '" + name + "' appears twice");
    uint32_t type;
    if (!in.read(type)) return Err("metadata '" + name + "' is truncated");
    auto value = read_value(in, type, name);
    if (!value) return Err(value.error());
    // The duplicate test above ensures that the emplace inserts, so keys_ and metadata_ stay in
    // step, with keys_ in file order.
    file.keys_.push_back(name);
    file.metadata_.emplace(std::move(name), std::move(*value));
  }

  // Has to come before the tensor infos, whose offsets are checked against the alignment. A power
  // of two shares no bit with its predecessor: 32 & 31 is 0, while 48 & 47 is 32 and is refused.
  // Without the key, alignment_ keeps its initial value.
  if (const Value* align = file.find("general.alignment")) {
    if (align->type != ValueType::UInt32 || align->u == 0 || (align->u & (align->u - 1)) != 0)
      return Err("general.alignment must be a power of two stored as u32");
    file.alignment_ = align->u;
  }

  // Offsets count from the data section, whose start is known only after the last info. The infos
  // are therefore collected first and become tensors in a second pass.
  struct Info {
    std::string name;
    int n_dims;
    std::array<int64_t, 4> ne;
    int32_t type;
    uint64_t offset;
    size_t nbytes;
  };
  std::vector<Info> infos;
  infos.reserve(size_t(n_tensors));
  for (uint64_t t = 0; t < n_tensors; ++t) {
    const std::string where = "tensor " + std::to_string(t);
    std::string_view name;
    if (!in.read_string(name)) return Err(where + " is truncated");
    if (name.empty() || name.size() > kMaxNameBytes) return Err(where + " has an invalid name");
    // Dimensions the file does not give stay 1, so products over all four remain right.
    Info info{std::string(name), 0, {1, 1, 1, 1}, 0, 0, 0};
    const std::string label = "tensor '" + info.name + "'";
    if (file.tensor_index_.count(info.name)) return Err(label + " appears twice");
    uint32_t n_dims;
    if (!in.read(n_dims)) return Err(label + " is truncated");
    if (n_dims < 1 || n_dims > 4) return Err(label + " has " + std::to_string(n_dims) + " dimensions");
    info.n_dims = int(n_dims);
    uint64_t elements = 1;
    for (uint32_t d = 0; d < n_dims; ++d) {
      uint64_t ne;
      if (!in.read(ne)) return Err(label + " is truncated");
      // elements <= max / ne ensures that the product below fits in int64_t. The zero test comes
      // first and also guards the division.
      if (ne == 0 || ne > uint64_t(std::numeric_limits<int64_t>::max()) ||
          elements > uint64_t(std::numeric_limits<int64_t>::max()) / ne)
        return Err(label + " has an invalid shape");
      elements *= ne;
      info.ne[d] = int64_t(ne);
    }
    uint32_t type;
    if (!in.read(type) || !in.read(info.offset)) return Err(label + " is truncated");
    // type_traits() takes a signed code, so larger values are refused before the cast. Q8_K is
    // refused as a stored type even if it has traits.
    if (type > uint32_t(std::numeric_limits<int32_t>::max()) || !type_traits(int32_t(type)) ||
        type == uint32_t(DType::Q8_K))
      return Err(label + " has unsupported type " + std::to_string(type));
    info.type = int32_t(type);
    const auto row = row_bytes(info.type, info.ne[0]);
    if (!row) return Err(label + " has a row length that is not a whole number of blocks");
    // All dimensions after the first count as rows: 512 x 4 x 2 has 4096 elements and 8 rows.
    const uint64_t rows = elements / uint64_t(info.ne[0]);
    if (*row != 0 && rows > std::numeric_limits<size_t>::max() / *row) return Err(label + " is too large");
    info.nbytes = *row * size_t(rows);
    if (info.offset % file.alignment_ != 0) return Err(label + " has a misaligned offset");
    // The position in infos also serves as the index into tensors_, because the second pass
    // appends in the same order.
    file.tensor_index_.emplace(info.name, infos.size());
    infos.push_back(std::move(info));
  }

  // Rounds up to the alignment: with 32, an offset of 1000 becomes 1031 / 32 * 32 = 1024.
  const uint64_t data_start = (in.offset() + file.alignment_ - 1) / file.alignment_ * file.alignment_;
  if (data_start > bytes.size() && n_tensors > 0) return Err("GGUF data section is missing");
  // Without tensors a file may end before the aligned start; the size is then 0, where the
  // subtraction would wrap.
  const uint64_t data_size = data_start <= bytes.size() ? bytes.size() - data_start : 0;
  file.tensors_.reserve(infos.size());
  for (Info& info : infos) {
    // Adding offset and nbytes could overflow, so the offset is tested first and the size against
    // what is left. With 1000 bytes of data, a tensor at 960 may take 40.
    if (info.offset > data_size || info.nbytes > data_size - info.offset)
      return Err("tensor '" + info.name + "' lies outside the file");
    Tensor t;
    t.name = std::move(info.name);
    t.type = static_cast<DType>(info.type);
    t.n_dims = info.n_dims;
    t.ne = info.ne;
    t.data = bytes.data() + data_start + info.offset;
    t.nbytes = info.nbytes;
    // The first pass has already established that this row size exists.
    t.row_stride = *row_bytes(info.type, info.ne[0]);
    file.tensors_.push_back(std::move(t));
  }
  return file;
}

// Returns null for an absent key. The pointer refers to the File's own map and must not outlive
// it.
const Value* File::find(std::string_view key) const {
  auto it = metadata_.find(std::string(key));
  return it == metadata_.end() ? nullptr : &it->second;
}

// Null if there is no such tensor; otherwise a pointer into tensors_, tied to the File in the same
// way.
const Tensor* File::tensor(std::string_view name) const {
  auto it = tensor_index_.find(std::string(name));
  return it == tensor_index_.end() ? nullptr : &tensors_[it->second];
}

Result<std::string_view> File::get_string(std::string_view key) const {
  const Value* v = find(key);
  if (!v) return Err("missing metadata '" + std::string(key) + "'");
  if (v->type != ValueType::String) return Err("metadata '" + std::string(key) + "' is not a string");
  // This view refers to the file's bytes and not to a copy.
  return v->s;
}

Result<uint32_t> File::get_u32(std::string_view key) const {
  const Value* v = find(key);
  if (!v) return Err("missing metadata '" + std::string(key) + "'");
  // The stored type must match exactly: a small number stored as UInt64 is refused, not converted.
  if (v->type != ValueType::UInt32) return Err("metadata '" + std::string(key) + "' is not a u32");
  return uint32_t(v->u);
}

Result<float> File::get_f32(std::string_view key) const {
  const Value* v = find(key);
  if (!v) return Err("missing metadata '" + std::string(key) + "'");
  if (v->type != ValueType::Float32) return Err("metadata '" + std::string(key) + "' is not an f32");
  // The value was widened from a float when read, so narrowing it gives back the same number.
  return float(v->f);
}

Result<bool> File::get_bool(std::string_view key) const {
  const Value* v = find(key);
  if (!v) return Err("missing metadata '" + std::string(key) + "'");
  if (v->type != ValueType::Bool) return Err("metadata '" + std::string(key) + "' is not a bool");
  return v->u != 0;
}

// Reads a setting that is stored either once for all n items or once per item. A single 8 with n =
// 3 gives {8, 8, 8}, while an array must have exactly n entries.
Result<std::vector<uint32_t>> File::get_u32_per(std::string_view key, size_t n) const {
  const Value* v = find(key);
  const std::string name(key);
  if (!v) return Err("missing metadata '" + name + "'");
  if (v->type == ValueType::UInt32) return std::vector<uint32_t>(n, uint32_t(v->u));
  if (v->type != ValueType::Array || (v->element_type != ValueType::UInt32 && v->element_type != ValueType::Int32 &&
                                      v->element_type != ValueType::Bool))
    return Err("metadata '" + name + "' is not a u32, or an array of u32, i32 or bool");
  if (v->count != n)
    return Err("metadata '" + name + "' has " + std::to_string(v->count) + " entries, expected " + std::to_string(n));
  std::vector<uint32_t> out(n);
  for (size_t k = 0; k < n; ++k) {
    // The accepted element types have at most 32 bits, so they pass through double exactly.
    // Testing the sign before the cast keeps a negative i32 from becoming a large u32.
    const double x = v->number_at(k);
    if (x < 0) return Err("metadata '" + name + "' has a negative entry");
    out[k] = uint32_t(x);
  }
  return out;
}

}  // namespace vocira_infer::gguf
