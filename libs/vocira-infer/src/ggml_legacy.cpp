/*
 * Reads tensors stored back to back until the input ends, each as a header, its sizes, its name
 * and its raw data. The first bad record or repeated name fails the whole read. Tensors point to
 * their data without copying it, so the memory behind the reader must outlive the map.
 */
#include "vocira/infer/ggml_legacy.hpp"

#include <string>

namespace vocira_infer {
namespace {

constexpr int32_t kMaxDims = 4;
constexpr int32_t kMaxNameLength = 255;

vocira_base::Result<Tensor> read_record(ByteReader& reader) {
  using vocira_base::Err;
  const size_t start = reader.offset();
  // The start is captured by value so that a message names where the record began, however far the
  // reader has moved.
  auto fail = [start](const std::string& what) {
    return Err("tensor record at byte " + std::to_string(start) + ": " + what);
  };
  int32_t n_dims = 0, name_length = 0, type_id = 0;
  if (!reader.read_i32(n_dims) || !reader.read_i32(name_length) || !reader.read_i32(type_id)) {
    return fail("truncated header");
  }
  if (n_dims < 1 || n_dims > kMaxDims) return fail("bad dimension count " + std::to_string(n_dims));
  if (name_length < 1 || name_length > kMaxNameLength) return fail("bad name length");
  const TypeTraits* traits = type_traits(type_id);
  if (!traits || !traits->vec_dot) return fail("unknown type " + std::to_string(type_id));

  Tensor tensor;
  tensor.type = static_cast<DType>(type_id);
  tensor.n_dims = n_dims;
  // Bound the element count by the bytes left so the products cannot overflow.
  const int64_t limit = int64_t(reader.remaining()) * traits->block_size + traits->block_size;
  int64_t count = 1;
  for (int32_t i = 0; i < n_dims; ++i) {
    int32_t size = 0;
    if (!reader.read_i32(size)) return fail("truncated sizes");
    if (size < 1) return fail("size " + std::to_string(size) + " in dimension " + std::to_string(i));
    tensor.ne[size_t(i)] = size;
    count *= size;
    if (count > limit) return fail("larger than the file");
  }
  std::string_view name;
  if (!reader.read_string(size_t(name_length), name)) return fail("truncated name");
  tensor.name = std::string(name);

  const auto row = row_bytes(tensor.type, tensor.ne[0]);
  if (!row) return fail(tensor.name + ": row of " + std::to_string(tensor.ne[0]) + " is not whole blocks");
  tensor.row_stride = *row;
  const uint64_t rows = uint64_t(tensor.n_rows());
  // Dividing avoids an overflowing product: 100 bytes left and rows of 24 bytes allow 4 rows.
  if (*row != 0 && rows > reader.remaining() / *row) return fail(tensor.name + ": data past the end of the file");
  tensor.nbytes = size_t(rows) * *row;
  std::span<const uint8_t> data;
  if (!reader.read_bytes(tensor.nbytes, data)) return fail(tensor.name + ": data past the end of the file");
  tensor.data = data.data();
  return tensor;
}

}  // namespace

vocira_base::Result<TensorMap> read_legacy_tensors(ByteReader& reader) {
  TensorMap tensors;
  while (!reader.at_end()) {
    auto tensor = read_record(reader);
    if (!tensor) return vocira_base::Err(std::move(tensor).error());
    // Copied first, because the tensor is moved from below and both the key and the error message
    // need the name.
    std::string name = tensor->name;
    if (!tensors.emplace(name, std::move(*tensor)).second) {
      return vocira_base::Err("tensor " + name + " appears twice");
    }
  }
  return tensors;
}

}  // namespace vocira_infer
