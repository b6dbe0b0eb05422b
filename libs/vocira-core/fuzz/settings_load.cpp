// Any bytes as the content of settings.json: loading never fails, the
// loaded record keeps its invariants, and its file form reads back as the
// same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vocira/core/hotkey.hpp"
#include "vocira/core/log.hpp"
#include "vocira/core/settings.hpp"

using vocira_core::settings::AvailableFeatures;
using vocira_core::settings::EngineKind;
using vocira_core::settings::Settings;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vocira_core::log::set_filter("off");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const Settings clamped = Settings::load_content(content, AvailableFeatures{false, false});
  if (clamped.engine != EngineKind::Local || clamped.polish || clamped.meeting_summaries) std::abort();
  if (!vocira_core::hotkey::parse(clamped.shortcut)) std::abort();

  const AvailableFeatures everything{true, true};
  const Settings loaded = Settings::load_content(content, everything);
  auto document = vocira_core::json::parse_strict(loaded.to_pretty_json());
  if (!document) std::abort();
  auto again = Settings::from_json(*document);
  if (!again || !(*again == loaded)) std::abort();
  return 0;
}
