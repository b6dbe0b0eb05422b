/*
 * Dispatches calls against small command tables built here. A call carries a name, its arguments
 * and a Responder; the arguments are read by key in a fixed order, and the body gets them as typed
 * values. Plain bodies answer within dispatch_command, async bodies wait for the runtime, and
 * blocking bodies run on a thread pool. Whichever way is taken, the Responder gives one answer,
 * and a name that is not in the table leaves the call unanswered for the caller.
 */
#include "vocira/desktop/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "vocira/core/json.hpp"

namespace vocira_desktop_lib::commands {
namespace {

// `answered` is kept apart from `ok` so that a call still pending can be told from one that
// failed.
struct Answer {
  bool answered = false;
  bool ok = false;
  std::string json;
};

// The responder keeps a reference to `answer`, which therefore has to outlive the call. That holds
// even for a call nobody answers, because a dropped responder still sends an error.
CommandCall make_call(std::string name, std::variant<Json, RawBytes> args, Answer& answer) {
  return CommandCall{std::move(name), std::move(args), Responder([&answer](bool ok, std::string json) {
                       EXPECT_FALSE(answer.answered) << "answered twice";
                       answer = Answer{true, ok, std::move(json)};
                     })};
}

// Dereferences the result unchecked, so it is fit only for text known to be valid JSON.
Json parse(std::string_view text) { return *vocira_core::json::parse_strict(text); }

// A table whose bodies echo what they read, to see the argument rules alone.
const CommandTable& echo_table() {
  // Each entry lists its keys in the order of the template types, one key for each type. The table
  // is static because the function returns a reference to it.
  static const CommandTable table = {
      {"take_id", body<std::uint64_t>({"id"}, [](const Services&, std::uint64_t id) -> Reply { return id; })},
      {"take_text", body<std::string>({"text"}, [](const Services&, std::string t) -> Reply { return t; })},
      {"take_section",
       body<std::optional<std::string>>({"section"},
                                        [](const Services&, std::optional<std::string> s) -> Reply {
                                          // Makes an absent section visible in the reply. A
                                          // missing key and a null both end up here, which an
                                          // optional argument allows and the others do not.
                                          return s ? Json(*s) : Json("<none>");
                                        })},
      {"take_flag", body<bool>({"enabled"}, [](const Services&, bool b) -> Reply { return b; })},
      {"take_two", body<std::uint64_t, std::string>({"id", "title"},
                                                    [](const Services&, std::uint64_t, std::string t) -> Reply {
                                                      // Only the title is echoed, but the id is still read
                                                      // before it, so the cases can show which of two bad
                                                      // arguments is reported.
                                                      return t;
                                                    })},
      {"fails", body<>({}, [](const Services&) -> Reply { return vocira_core::Err("Stop or cancel this meeting first."); })},
  };
  return table;
}

struct ArgCase {
  const char* command;
  const char* args;  // JSON text
  bool ok;
  const char* answer;  // reply JSON, or the error text
};

TEST(DesktopDispatcher, ReadsArgumentsByTheirRules) {
  // 18446744073709551615 is the largest unsigned 64-bit number and has to come back digit for
  // digit, which a detour through a double would not give. 5.0 is refused although it is whole,
  // and a key the command does not know, such as "extra", is ignored.
  const ArgCase cases[] = {
      {"take_id", R"({"id":42})", true, "42"},
      {"take_id", R"({"id":18446744073709551615})", true, "18446744073709551615"},
      {"take_id", R"({"id":0,"extra":[1]})", true, "0"},
      {"take_id", R"({})", false, "invalid args `id` for command `take_id`: command take_id missing required key id"},
      {"take_id", R"({"id":"5"})", false,
       "invalid args `id` for command `take_id`: invalid type: a string, expected u64"},
      {"take_id", R"({"id":1.5})", false,
       "invalid args `id` for command `take_id`: invalid type: a floating-point number, expected u64"},
      {"take_id", R"({"id":5.0})", false,
       "invalid args `id` for command `take_id`: invalid type: a floating-point number, expected u64"},
      {"take_id", R"({"id":-1})", false,
       "invalid args `id` for command `take_id`: invalid type: a negative integer, expected u64"},
      {"take_id", R"({"id":null})", false, "invalid args `id` for command `take_id`: invalid type: null, expected u64"},
      {"take_text", R"({"text":"héllo"})", true, R"("héllo")"},
      {"take_text", R"({"text":5})", false,
       "invalid args `text` for command `take_text`: invalid type: an unsigned integer, expected a string"},
      {"take_section", R"({"section":"settings"})", true, R"("settings")"},
      {"take_section", R"({"section":null})", true, R"("<none>")"},
      {"take_section", R"({})", true, R"("<none>")"},
      {"take_section", R"({"section":true})", false,
       "invalid args `section` for command `take_section`: invalid type: a boolean, expected a string or null"},
      {"take_flag", R"({"enabled":false})", true, "false"},
      {"take_flag", R"({"enabled":0})", false,
       "invalid args `enabled` for command `take_flag`: invalid type: an unsigned integer, expected a boolean"},
      // The first argument in order decides the text.
      {"take_two", R"({"title":7})", false,
       "invalid args `id` for command `take_two`: command take_two missing required key id"},
      {"take_two", R"({"id":1,"title":7})", false,
       "invalid args `title` for command `take_two`: invalid type: an unsigned integer, expected a string"},
      {"fails", R"({})", false, "Stop or cancel this meeting first."},
  };
  // Left empty: these bodies ignore it and answer before dispatch_command returns, so neither a
  // runtime nor a pool is needed.
  Services services;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    Answer answer;
    auto call = make_call(c.command, parse(c.args), answer);
    // True means that the name was found, not that the command succeeded: the cases with bad
    // arguments expect it too.
    ASSERT_TRUE(dispatch_command(echo_table(), services, call));
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.ok, c.ok);
    // Errors travel as JSON strings.
    EXPECT_EQ(answer.json, c.ok ? std::string(c.answer) : vocira_core::json::dump_compact(Json(c.answer)));
  }
}

TEST(DesktopDispatcher, BytesPayloadIsAnArgumentError) {
  Services services;
  Answer answer;
  // Raw bytes have no keys to look up, so the error names the first key the command wanted.
  auto call = make_call("take_id", RawBytes{"\x01\x02"}, answer);
  ASSERT_TRUE(dispatch_command(echo_table(), services, call));
  EXPECT_EQ(answer.json, vocira_core::json::dump_compact(Json(
                             "invalid args `id` for command `take_id`: command take_id expected a value for key id "
                             "but the IPC call used a bytes payload")));
}

TEST(DesktopDispatcher, UnknownNamesAreLeftToTheShell) {
  Services services;
  // Each name is a near miss by letter case, length or a trailing space, so a match has to be
  // exact.
  for (const char* name : {"Take_id", "take_i", "take_idd", "", "get_settings "}) {
    Answer answer;
    auto call = make_call(name, Json::object(), answer);
    EXPECT_FALSE(dispatch_command(echo_table(), services, call)) << name;
    EXPECT_FALSE(answer.answered);
    EXPECT_FALSE(call.responder.answered()) << "the call must stay answerable";
  }
  EXPECT_EQ(unknown_command_text("Get_settings"), "Command Get_settings not found");
}

TEST(DesktopDispatcher, AsyncBodiesRunOnTheRuntimeAndAnswerWhenDone) {
  // The body moves its responder into `held`, which keeps the call open after the body returns.
  // `parked` points into it and also shows whether the body ran at all.
  Responder* parked = nullptr;
  std::optional<Responder> held;
  CommandTable table = {
      {"slow", async_body<std::string>({"id"}, [&](const Services&, Responder responder, std::string id) {
         held.emplace(std::move(responder));
         parked = &*held;
         (void)id;
       })},
  };
  boost::asio::io_context runtime;
  Services services;
  services.async_runtime = &runtime;

  Answer answer;
  auto call = make_call("slow", parse(R"({"id":"small"})"), answer);
  ASSERT_TRUE(dispatch_command(table, services, call));
  EXPECT_FALSE(answer.answered) << "nothing runs before the runtime does";
  // Returns once no handler is left, although the call is still open: a responder that is merely
  // kept does not count as work for the runtime.
  runtime.run();
  ASSERT_NE(parked, nullptr);
  EXPECT_FALSE(answer.answered) << "the call stays pending while the body runs";
  // Gives the JSON value null, which is a successful answer without a value.
  parked->reply(nullptr);
  EXPECT_TRUE(answer.answered);
  EXPECT_EQ(answer.json, "null");

  // Argument errors of async commands are answered by the task, body not run.
  Answer bad;
  // Cleared so that a pointer found here later could only come from a second run of the body.
  parked = nullptr;
  auto bad_call = make_call("slow", parse(R"({"id":3})"), bad);
  ASSERT_TRUE(dispatch_command(table, services, bad_call));
  // An io_context that ran out of work is stopped; without the restart the next run() would return
  // at once and leave the queued task undone.
  runtime.restart();
  runtime.run();
  EXPECT_EQ(parked, nullptr);
  EXPECT_FALSE(bad.ok);
}

// A call that may wait long on a server runs on the blocking pool: it is
// answered while every async thread is taken.
TEST(DesktopDispatcher, BlockingBodiesRunOnThePoolBesideBusyAsyncTasks) {
  CommandTable table = {
      {"slow_server", blocking_body<>({}, [](const Services&, Responder responder) { responder.reply("signed in"); })},
      {"busy", async_body<>({}, [](const Services&, Responder responder) { responder.reply("busy"); })},
  };
  Answer busy;                      // outlives the runtime, which drops the call unanswered
  boost::asio::io_context runtime;  // never run: the async threads are all taken
  boost::asio::thread_pool pool(1);
  Services services;
  services.async_runtime = &runtime;
  services.blocking_pool = &pool;

  // The answer comes from the pool's thread, so it passes through a promise: get() waits for it,
  // where a plain Answer would be read without synchronization.
  std::promise<std::string> answered;
  auto call = CommandCall{"slow_server", Json::object(),
                          Responder([&](bool, std::string json) { answered.set_value(std::move(json)); })};
  auto busy_call = make_call("busy", Json::object(), busy);
  // Queued first and never run, so the answer to the second call shows that the pool does not wait
  // for the async tasks.
  ASSERT_TRUE(dispatch_command(table, services, busy_call));
  ASSERT_TRUE(dispatch_command(table, services, call));
  EXPECT_EQ(answered.get_future().get(), R"("signed in")");
  // The value can arrive here while the pool's thread is still finishing the body. Joining first
  // keeps the promise and the services alive until it is done.
  pool.join();
  EXPECT_FALSE(busy.answered);
}

TEST(DesktopDispatcher, ResponderAnswersOnceAndNeverLeavesACallHanging) {
  std::vector<std::string> answers;
  {
    // The first reply wins; the second one and the late failure are dropped without reaching the
    // callback.
    Responder responder([&](bool, std::string json) { answers.push_back(json); });
    responder.reply(1);
    responder.reply(2);
    responder.fail("late");
  }
  {
    // Goes out of scope unanswered, and its destructor then sends the error. Only this callback
    // adds "ok " or "err ", which is why the first entry below is a bare 1.
    Responder dropped([&](bool ok, std::string json) { answers.push_back((ok ? "ok " : "err ") + json); });
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"1", R"(err "the command ended without an answer")"}));
}

}  // namespace
}  // namespace vocira_desktop_lib::commands
