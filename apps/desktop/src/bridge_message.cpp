/*
 * Turns the text of one message from the page into a typed message or an error. Size, strict JSON
 * and object shape are checked before the kind picks which fields are required.
 */
#include "vocira/desktop/bridge_message.hpp"

#include "vocira/core/json.hpp"

namespace vocira_desktop_lib::bridge {

using vocira_core::Err;
namespace json = vocira_core::json;

vocira_core::Result<Message> parse_message(std::string_view text, Probes probes) {
  if (text.size() > kMaxMessageBytes) return Err(std::string("bridge message too large"));
  auto parsed = json::parse_strict(text);
  if (!parsed) return Err(parsed.error());
  const auto& message = *parsed;
  if (!message.is_object()) return Err(std::string("bridge message is not an object"));
  auto kind = json::required_string(message, "kind");
  if (!kind) return Err(kind.error());

  if (*kind == "drag") return Message{Drag{}};
  if (*kind == "probe") {
    if (probes != Probes::read) return Err(std::string("probe messages are switched off"));
    // A probe without a result reads as null.
    return Message{Probe{message.contains("result") ? message["result"] : nullptr}};
  }

  // Drag and probe returned above and need no id; the kinds below must have one.
  auto id = json::required_u64(message, "id");
  if (!id) return Err(id.error());
  if (*kind == "invoke") {
    auto command = json::required_string(message, "command");
    if (!command) return Err(command.error());
    auto args = message.find("args");
    // Missing args become an empty object, so a command without arguments can leave them out.
    return Message{Invoke{*id, std::move(*command), args != message.end() ? *args : json::Json::object()}};
  }
  if (*kind == "open-url") {
    auto url = json::required_string(message, "url");
    if (!url) return Err(url.error());
    return Message{OpenUrl{*id, std::move(*url)}};
  }
  return Err("unknown bridge message kind " + *kind);
}

}  // namespace vocira_desktop_lib::bridge
