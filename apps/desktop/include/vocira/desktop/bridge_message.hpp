// Messages that pages post to the shell over the bridge, read strictly.
//
//   {"kind":"invoke","id":7,"command":"get_settings","args":{}}
//   {"kind":"open-url","id":8,"url":"https://..."}
//   {"kind":"drag"}
//   {"kind":"probe","result":{...}}        (test hook, read only when switched on)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "vocira/core/result.hpp"

namespace vocira_desktop_lib::bridge {

// The largest message accepted; a pasted image is the largest a page sends.
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;

struct Invoke {
  std::uint64_t id = 0;
  std::string command;
  nlohmann::ordered_json args;  // an object when the page sent none
};

struct OpenUrl {
  std::uint64_t id = 0;
  std::string url;
};

struct Drag {};

struct Probe {
  nlohmann::ordered_json result;
};

using Message = std::variant<Invoke, OpenUrl, Drag, Probe>;

// Whether "probe" messages are read: only the tests switch them on.
enum class Probes { refused, read };

// Fails on anything else: other kinds, a probe while probes are refused,
// missing or mistyped members, invalid JSON, or text over kMaxMessageBytes.
vocira_core::Result<Message> parse_message(std::string_view text, Probes probes = Probes::refused);

}  // namespace vocira_desktop_lib::bridge
