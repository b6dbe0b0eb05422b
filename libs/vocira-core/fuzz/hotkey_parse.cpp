// Any bytes as a shortcut text: parse must return a value or an error, and an
// accepted shortcut keeps to the grammar's promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "vocira/core/hotkey.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vocira_core::hotkey;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse(text);
  if (!parsed) {
    if (parsed.error().message.empty()) std::abort();
    return 0;
  }
  if (const auto* m = std::get_if<hotkey_kind::Modifier>(&*parsed)) {
    if (m->key.kind == ModifierKind::Fn && m->key.side != Side::Either) std::abort();
  } else if (const auto* f = std::get_if<hotkey_kind::FnKey>(&*parsed)) {
    if (f->key.empty() || f->key.find('+') != std::string::npos) std::abort();
  } else {
    const auto& accelerator = std::get<hotkey_kind::Accelerator>(*parsed);
    if (accelerator.text.empty() || accelerator.key.empty() || accelerator.key.find('+') != std::string::npos) {
      std::abort();
    }
    for (const ModifierKey& m : accelerator.modifiers) {
      if (m.kind == ModifierKind::Fn) std::abort();
    }
  }
  return 0;
}
