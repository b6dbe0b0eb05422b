#include "vocira/whisper/state.hpp"

namespace vocira_whisper {

class StateBuffers {};

State::State(std::shared_ptr<const Model> model) : model_(std::move(model)) {}
State::~State() = default;

vocira_core::Result<std::unique_ptr<State>> State::create(std::shared_ptr<const Model>) {
  return vocira_core::Err(std::string("not implemented"));
}

vocira_core::Status State::encode(const Mel&, int, int) {
  return vocira_core::Err(std::string("not implemented"));
}

std::span<const float> State::encoder_output() const { return {}; }

vocira_core::Result<std::span<const float>> State::decode(std::span<const int32_t>, int, int, bool) {
  return vocira_core::Err(std::string("not implemented"));
}

void State::kv_rewind(int n) {
  if (n < 0) n = 0;
  if (n < kv_length_) kv_length_ = n;
}

}  // namespace vocira_whisper
