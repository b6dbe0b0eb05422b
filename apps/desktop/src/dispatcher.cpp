/*
 * Finds a command by name, runs its body where its kind demands and makes sure the caller gets an
 * answer. Main and started bodies run on the calling thread, while blocking and async ones are
 * posted to their own executors. Arguments are read through Args, which turns a missing or
 * mistyped value into an error text. The answer travels through a Responder, which moves along
 * with the work and sends at most one reply or failure to its sink.
 */
#include "vocira/desktop/dispatcher.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "vocira/core/json.hpp"
#include "vocira/core/log.hpp"

namespace vocira_desktop_lib::commands {

using vocira_core::Err;
using vocira_core::Result;

namespace {

auto commands_log() { return vocira_core::log::logger("vocira_desktop_lib::commands"); }

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string wrong_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", vocira_core::json::describe(found), expected);
}

}  // namespace

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}

// Exchanged rather than moved, since a moved-from std::function may still hold a target; a
// leftover one would make the old responder answer as well.
Responder::Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The command this responder stood for would lose its answer when the sink is overwritten, so
    // it is failed first.
    if (sink_) fail("the command ended without an answer");
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) fail("the command ended without an answer");
}

void Responder::reply(const Json& value) {
  if (!sink_) return;
  // Emptied before the call, so a second reply, a later fail or the destructor finds no sink and
  // does nothing.
  auto sink = std::exchange(sink_, nullptr);
  sink(true, vocira_core::json::dump_compact(value));
}

void Responder::fail(std::string_view message) {
  if (!sink_) return;
  auto sink = std::exchange(sink_, nullptr);
  sink(false, vocira_core::json::dump_compact(Json(std::string(message))));
}

template <typename T>
Result<T> Args::read(std::string_view key) const {
  if (std::holds_alternative<RawBytes>(args_)) {
    return Err(invalid_args(
        command_, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  const Json& object = std::get<Json>(args_);
  const Json* member = nullptr;
  if (object.is_object()) {
    if (auto it = object.find(std::string(key)); it != object.end()) member = &*it;
  }
  // Only an optional string may be absent; it then reads as nullopt, the same as an explicit null.
  // For other types a missing key is an error.
  if (member == nullptr) {
    if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      return T{};
    } else {
      return Err(invalid_args(command_, key, fmt::format("command {} missing required key {}", command_, key)));
    }
  }
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    // Accepts only non-negative integers: -1 and 3.0 are both refused, not converted.
    if (!member->is_number_unsigned()) return Err(invalid_args(command_, key, wrong_type(*member, "u64")));
    return member->get<std::uint64_t>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!member->is_string()) return Err(invalid_args(command_, key, wrong_type(*member, "a string")));
    return member->get<std::string>();
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (member->is_null()) return T{};
    if (!member->is_string()) return Err(invalid_args(command_, key, wrong_type(*member, "a string or null")));
    return T{member->get<std::string>()};
  } else if constexpr (std::is_same_v<T, Json>) {
    return *member;
  } else {
    static_assert(std::is_same_v<T, bool>, "no reader for this argument type");
    if (!member->is_boolean()) return Err(invalid_args(command_, key, wrong_type(*member, "a boolean")));
    return member->get<bool>();
  }
}

// The template body lives in this file, so other files can link only against the types
// instantiated here. A new type needs a branch in read and a line below.
template Result<std::uint64_t> Args::read<std::uint64_t>(std::string_view) const;
template Result<std::string> Args::read<std::string>(std::string_view) const;
template Result<std::optional<std::string>> Args::read<std::optional<std::string>>(std::string_view) const;
template Result<bool> Args::read<bool>(std::string_view) const;
template Result<Json> Args::read<Json>(std::string_view) const;

std::string unknown_command_text(std::string_view name) { return fmt::format("Command {} not found", name); }

bool dispatch_command(const CommandTable& table, const Services& services, CommandCall& call) {
  const CommandRow* row = nullptr;
  for (const auto& candidate : table) {
    if (candidate.name == call.name) {
      row = &candidate;
      break;
    }
  }
  // The responder has not been touched yet, so the caller still owns it and can answer for the
  // unknown command.
  if (row == nullptr) return false;

  if (const auto* main_body = std::get_if<MainBody>(&row->body)) {
    Args args(row->name, call.args);
    auto reply = (*main_body)(services, args);
    if (reply) {
      call.responder.reply(*reply);
    } else {
      commands_log()->debug("command {} failed: {}", row->name, reply.error());
      call.responder.fail(reply.error());
    }
    return true;
  }

  if (const auto* started = std::get_if<StartedBody>(&row->body)) {
    Args args(row->name, call.args);
    // The body is called right here but owns the responder, so it may answer after this function
    // has returned.
    started->run(services, args, std::move(call.responder));
    return true;
  }

  const auto post = [&](auto& where, const AsyncBody& async) {
    // Everything is copied or moved into the handler because the call may be gone before it runs.
    // If the executor is destroyed first, the handler goes with it and the Responder's destructor
    // reports the failure.
    boost::asio::post(where, [async, services, name = row->name, args = std::move(call.args),
                              responder = std::move(call.responder)]() mutable {
      Args reader(name, args);
      async(services, reader, std::move(responder));
    });
  };
  if (const auto* blocking = std::get_if<BlockingBody>(&row->body)) {
    post(*services.blocking_pool, blocking->run);
  } else {
    post(*services.async_runtime, std::get<AsyncBody>(row->body));
  }
  return true;
}

}  // namespace vocira_desktop_lib::commands
