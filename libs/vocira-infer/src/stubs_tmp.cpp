/*
 * Lookups and size queries here come back empty, reading legacy tensors returns an error, and
 * matmul returns without writing to its output.
 */
#include "vocira/infer/dtype.hpp"
#include "vocira/infer/ggml_legacy.hpp"
#include "vocira/infer/matmul.hpp"
#include "vocira/infer/f16.hpp"
namespace vocira_infer {
const TypeTraits* type_traits(int32_t) { return nullptr; }
std::optional<size_t> row_bytes(DType, int64_t) { return std::nullopt; }
vocira_core::Result<TensorMap> read_legacy_tensors(ByteReader&) { return vocira_core::Err(std::string("x")); }
void matmul(const Tensor&, const float*, int64_t, float*, ThreadPool&, int, MatmulScratch&) {}
}
