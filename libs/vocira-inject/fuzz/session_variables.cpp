// The session's variables as the environment hands them over: the input is
// split at NUL bytes into the values of XDG_SESSION_TYPE,
// XDG_CURRENT_DESKTOP, WAYLAND_DISPLAY, SWAYSOCK and
// HYPRLAND_INSTANCE_SIGNATURE, a missing part being an unset variable.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "vocira/inject/session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::array<const char*, 5> names = {"XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "WAYLAND_DISPLAY",
                                                "SWAYSOCK", "HYPRLAND_INSTANCE_SIGNATURE"};
  std::array<std::optional<std::string>, names.size()> values;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (auto& value : values) {
    if (rest.empty()) break;
    const auto end = rest.find('\0');
    value = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  (void)vocira_inject::detect_session([&](const char* name) -> const char* {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (std::strcmp(names[i], name) == 0) return values[i] ? values[i]->c_str() : nullptr;
    }
    return nullptr;
  });
  return 0;
}
