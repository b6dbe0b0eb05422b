/*
 * Builds a Model from a file or from bytes the caller holds. Both routes start with an empty
 * Model, let parse_model fill it, and hand it out as shared and const only if parsing succeeded;
 * otherwise the detailed reason goes to the log and the caller gets kLoadError. The tensors point
 * into the parsed bytes, so memory given to load_from_memory must outlive the model.
 */
#include "vocira/whisper/model.hpp"

#include "loader.hpp"
#include "model_weights.hpp"

namespace vocira_whisper {

Model::Model() : weights_(std::make_unique<ModelWeights>()) {}
Model::~Model() = default;

size_t Model::file_bytes() const { return weights_->n_bytes; }

vocira_base::Result<std::shared_ptr<const Model>> Model::load(const std::string& path) {
  auto file = vocira_infer::MappedFile::open(path);
  if (!file) {
    log_load_failure(file.error());
    return vocira_base::Err(std::string(kLoadError));
  }
  std::shared_ptr<Model> model(new Model());
  const auto bytes = file->bytes();
  // The model takes over the mapping so that it lives as long as the tensors pointing into it. The
  // span taken above is still used after this move, so moving must not change the mapped address.
  model->weights_->file = std::move(*file);
  if (auto status = parse_model(bytes, model->hparams_, model->mel_filters_, model->vocab_,
                                *model->weights_);
      !status) {
    log_load_failure(status.error());
    return vocira_base::Err(std::string(kLoadError));
  }
  return std::shared_ptr<const Model>(std::move(model));
}

vocira_base::Result<std::shared_ptr<const Model>> Model::load_from_memory(std::span<const uint8_t> bytes) {
  std::shared_ptr<Model> model(new Model());
  if (auto status = parse_model(bytes, model->hparams_, model->mel_filters_, model->vocab_,
                                *model->weights_);
      !status) {
    log_load_failure(status.error());
    return vocira_base::Err(std::string(kLoadError));
  }
  return std::shared_ptr<const Model>(std::move(model));
}

}  // namespace vocira_whisper
