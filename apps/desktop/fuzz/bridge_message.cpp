// What a page posts over the bridge: the message, then each argument read
// as every type a command row may ask for.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vocira/desktop/bridge_message.hpp"
#include "vocira/desktop/dispatcher.hpp"

namespace {

using vocira_desktop_lib::commands::Args;
using vocira_desktop_lib::commands::Json;

// Feeds arbitrary bytes to the bridge parser and, when they form a command call, reads its
// arguments as five different types. LLVMFuzzerTestOneInput returns early for input that does not
// parse or is another kind of message. Results are discarded, since a run fails by crashing, not
// by its return value.
void read_every_way(const Args& args, std::string_view key) {
  (void)args.read<std::uint64_t>(key);
  (void)args.read<std::string>(key);
  (void)args.read<std::optional<std::string>>(key);
  (void)args.read<bool>(key);
  (void)args.read<Json>(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = vocira_desktop_lib::bridge::parse_message(text, vocira_desktop_lib::bridge::Probes::read);
  if (!message) return 0;
  const auto* invoke = std::get_if<vocira_desktop_lib::bridge::Invoke>(&*message);
  if (invoke == nullptr) return 0;
  const std::variant<Json, vocira_desktop_lib::commands::RawBytes> payload = invoke->args;
  const Args args(invoke->command, payload);
  // Read even when the arguments lack this key or are not an object, so those cases are exercised
  // too.
  read_every_way(args, "id");
  if (invoke->args.is_object()) {
    for (const auto& [key, value] : invoke->args.items()) read_every_way(args, key);
  }
  return 0;
}
