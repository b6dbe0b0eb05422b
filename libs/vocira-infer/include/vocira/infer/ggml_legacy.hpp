// The tensor section of the legacy ggml model file format: records of
//   int32 n_dims, int32 name length, int32 type, n_dims int32 sizes
//   (fastest-varying first), the name, the data
// repeated until the end of the file. The model-specific header before it is
// read by the model's own loader with a ByteReader.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "vocira/base/result.hpp"
#include "vocira/infer/byte_reader.hpp"
#include "vocira/infer/tensor.hpp"

namespace vocira_infer {

using TensorMap = std::unordered_map<std::string, Tensor>;

// Reads every tensor record from the reader's position to its end. Each
// record is checked before use: 1 to 4 dimensions, every size positive,
// element count a whole number of blocks of a known type, a name of 1 to 255
// bytes seen only once, and data that lies inside the input. Tensors point
// into the reader's bytes. Errors name the record and what was wrong.
vocira_base::Result<TensorMap> read_legacy_tensors(ByteReader& reader);

}  // namespace vocira_infer
