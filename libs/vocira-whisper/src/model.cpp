#include "vocira/whisper/model.hpp"

#include "model_weights.hpp"

namespace vocira_whisper {

Model::Model() : weights_(std::make_unique<ModelWeights>()) {}
Model::~Model() = default;

size_t Model::file_bytes() const { return weights_->n_bytes; }

vocira_core::Result<std::shared_ptr<const Model>> Model::load(const std::string&) {
  return vocira_core::Err(std::string(kLoadError));
}

vocira_core::Result<std::shared_ptr<const Model>> Model::load_from_memory(std::span<const uint8_t>) {
  return vocira_core::Err(std::string(kLoadError));
}

}  // namespace vocira_whisper
