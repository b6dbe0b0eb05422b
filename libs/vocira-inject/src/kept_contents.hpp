// What the clipboard keeper serves after the application exits, as the
// application hands it over on the keeper's standard input: each form's
// name (an X target or a MIME type), its X property type and unit, and its
// bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vocira/core/result.hpp"

namespace vocira_inject {

struct KeptFormat {
  std::string name;
  std::string type;       // the X property type; empty on Wayland
  std::uint8_t unit = 8;  // 8, 16 or 32 bits
  std::string data;
  bool operator==(const KeptFormat&) const = default;
};

// The most a hand-over may carry, with room for the names.
inline constexpr std::size_t kMaxKeptStreamBytes = 49 * 1024 * 1024;

std::string encode_kept(const std::vector<KeptFormat>& formats);
// Fails on a stream that is cut short, too large, or holds a unit other than
// 8, 16 or 32 or data that is not whole units.
vocira_core::Result<std::vector<KeptFormat>> decode_kept(std::string_view stream);

}  // namespace vocira_inject
