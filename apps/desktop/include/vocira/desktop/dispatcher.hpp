// The command dispatcher: the one way the interface reaches the core.
//
// A call carries a command name, a JSON object of named arguments and a
// responder that answers it exactly once: with a reply (compact JSON) or an
// error (a JSON string holding the text the interface shows). Known names
// are looked up in one table (command_table.cpp); a row names the arguments
// a command reads, in order, before its body runs, and whether it runs on
// the main thread (body), as an async task (async_body), as a job on the
// blocking pool (blocking_body: calls that may wait long on the network), or
// starts on the main thread and answers later from work it hands off
// (started_body).
//
//   {"delete_history_item", body<std::uint64_t>({"id"}, &delete_history_item)}
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "vocira/core/result.hpp"
#include "vocira/desktop/app_handle.hpp"

namespace vocira_desktop_lib {
class AppState;
}

namespace vocira_desktop_lib::commands {

using Json = nlohmann::ordered_json;

// Answers a call once; later answers are ignored. A responder dropped
// without an answer fails the call, so the page never waits forever.
class Responder {
 public:
  // Receives (true, reply JSON) or (false, error as a JSON string).
  using Sink = std::function<void(bool ok, std::string json)>;

  explicit Responder(Sink sink);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  ~Responder();

  void reply(const Json& value);
  void fail(std::string_view message);
  bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

// Arguments sent as raw bytes instead of a JSON object.
struct RawBytes {
  std::string bytes;
};

struct CommandCall {
  std::string name;
  std::variant<Json, RawBytes> args;
  Responder responder;
};

// What bodies reach besides their arguments. Copied into async tasks.
struct Services {
  AppHandle* app = nullptr;
  std::shared_ptr<AppState> state;
  boost::asio::io_context* async_runtime = nullptr;
  boost::asio::thread_pool* blocking_pool = nullptr;
};

// Reads one argument by key; fails with the "invalid args" text.
// Types: std::uint64_t, std::string, std::optional<std::string>, bool, and
// Json (any value, for a body that reads it by its own rules).
class Args {
 public:
  Args(std::string_view command, const std::variant<Json, RawBytes>& args) : command_(command), args_(args) {}

  template <typename T>
  vocira_core::Result<T> read(std::string_view key) const;

 private:
  std::string_view command_;
  const std::variant<Json, RawBytes>& args_;
};

using Reply = vocira_core::Result<Json>;
using MainBody = std::function<Reply(const Services&, const Args&)>;
// An async body answers the responder when it has ended, from any thread.
using AsyncBody = std::function<void(const Services&, const Args&, Responder)>;

// Runs on the thread that delivers calls, like a main body, and answers its
// responder later from work it hands off itself: whatever it registers is in
// place before the next call is handled.
struct StartedBody {
  AsyncBody run;
};

// An async body run on the blocking pool, so a slow server holds up no
// async task.
struct BlockingBody {
  AsyncBody run;
};

// A body with the keys of the arguments it reads, in reading order.
template <typename Run>
struct Keyed {
  Run run;
  std::vector<std::string_view> keys;
};

// A main body runs on the thread that delivers calls (the main thread); an
// async body runs as a task on the async runtime.
struct CommandRow {
  CommandRow(std::string_view name, Keyed<MainBody> body)
      : name(name), body(std::move(body.run)), keys(std::move(body.keys)) {}
  CommandRow(std::string_view name, Keyed<AsyncBody> body)
      : name(name), body(std::move(body.run)), keys(std::move(body.keys)) {}
  CommandRow(std::string_view name, Keyed<StartedBody> body)
      : name(name), body(std::move(body.run)), keys(std::move(body.keys)) {}
  CommandRow(std::string_view name, Keyed<BlockingBody> body)
      : name(name), body(std::move(body.run)), keys(std::move(body.keys)) {}

  std::string_view name;
  std::variant<MainBody, AsyncBody, StartedBody, BlockingBody> body;
  std::vector<std::string_view> keys;
};

using CommandTable = std::vector<CommandRow>;

// Reads the arguments named by `keys` (in that order; the first failure
// answers the call) and then calls fn(services, values...).
template <typename... Ts, typename Fn>
Keyed<MainBody> body(std::array<std::string_view, sizeof...(Ts)> keys, Fn fn);
template <typename... Ts, typename Fn>
Keyed<AsyncBody> async_body(std::array<std::string_view, sizeof...(Ts)> keys, Fn fn);
template <typename... Ts, typename Fn>
Keyed<StartedBody> started_body(std::array<std::string_view, sizeof...(Ts)> keys, Fn fn);
template <typename... Ts, typename Fn>
Keyed<BlockingBody> blocking_body(std::array<std::string_view, sizeof...(Ts)> keys, Fn fn);

// The program's commands.
const CommandTable& command_table();

// Handles a call whose name is in `table`: main and started rows run now on
// this thread, async rows move the call into a task on services.async_runtime
// and blocking rows into a job on services.blocking_pool. Returns
// false, leaving the call unanswered and untouched, for any other name.
bool dispatch_command(const CommandTable& table, const Services& services, CommandCall& call);

// The shell's answer to a name no row has.
std::string unknown_command_text(std::string_view name);

// ---- implementation of the templates above ----

namespace detail {

template <typename... Ts, std::size_t... I>
vocira_core::Result<std::tuple<Ts...>> read_all(const Args& args,
                                                const std::array<std::string_view, sizeof...(Ts)>& keys,
                                                std::index_sequence<I...>) {
  std::tuple<std::optional<Ts>...> read;
  std::optional<std::string> error;
  auto one = [&](auto& slot, std::string_view key) {
    if (error) return;
    using T = typename std::decay_t<decltype(slot)>::value_type;
    auto value = args.read<T>(key);
    if (value) {
      slot = std::move(*value);
    } else {
      error = std::move(value).error();
    }
  };
  (one(std::get<I>(read), keys[I]), ...);
  (void)one;  // unused when a command has no arguments
  if (error) return vocira_core::Err(std::move(*error));
  return std::tuple<Ts...>(std::move(*std::get<I>(read))...);
}

}  // namespace detail

template <typename... Ts, typename Fn>
Keyed<MainBody> body(std::array<std::string_view, sizeof...(Ts)> keys, Fn fn) {
  MainBody run = [keys, fn](const Services& services, const Args& args) -> Reply {
    auto values = detail::read_all<Ts...>(args, keys, std::index_sequence_for<Ts...>{});
    if (!values) return vocira_core::Err(std::move(values).error());
    return std::apply([&](auto&&... v) { return fn(services, std::move(v)...); }, std::move(*values));
  };
  return {std::move(run), {keys.begin(), keys.end()}};
}

template <typename... Ts, typename Fn>
Keyed<AsyncBody> async_body(std::array<std::string_view, sizeof...(Ts)> keys, Fn fn) {
  AsyncBody run = [keys, fn](const Services& services, const Args& args, Responder responder) {
    auto values = detail::read_all<Ts...>(args, keys, std::index_sequence_for<Ts...>{});
    if (!values) {
      responder.fail(values.error());
      return;
    }
    std::apply([&](auto&&... v) { fn(services, std::move(responder), std::move(v)...); }, std::move(*values));
  };
  return {std::move(run), {keys.begin(), keys.end()}};
}

template <typename... Ts, typename Fn>
Keyed<StartedBody> started_body(std::array<std::string_view, sizeof...(Ts)> keys, Fn fn) {
  auto keyed = async_body<Ts...>(keys, std::move(fn));
  return {StartedBody{std::move(keyed.run)}, std::move(keyed.keys)};
}

template <typename... Ts, typename Fn>
Keyed<BlockingBody> blocking_body(std::array<std::string_view, sizeof...(Ts)> keys, Fn fn) {
  auto keyed = async_body<Ts...>(keys, std::move(fn));
  return {BlockingBody{std::move(keyed.run)}, std::move(keyed.keys)};
}

}  // namespace vocira_desktop_lib::commands
