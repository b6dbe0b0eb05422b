/*
 * Tests the account commands and the account start-up: device sign-in, polling, sign-out and
 * refresh. A fake HTTP service answers from a route table, a token store in memory stands in for
 * the keychain, and a fake app records the events sent to the page. Tests run a command through
 * call_async, which gives a success flag and the reply as JSON text, then check the token in the
 * store and in the state, the events and the requests made. The pending sign-in flow lives outside
 * the fixture, so SetUp cancels it to keep tests apart.
 */
#include "vocira/desktop/account_commands.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "cloud_test_support.hpp"
#include "vocira/desktop/account_session.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib {
namespace {

using cloud_fake = vocira_cloud::testing::FakeService;
using vocira_cloud::testing::HttpAnswer;
using vocira_cloud::testing::HttpExchange;

// The two addresses differ, so a test can tell which one was opened, and the interval of 0 lets it
// see the minimum being applied.
constexpr char kDeviceCode[] =
    R"({"device_code":"dev-1","user_code":"WXYZ-1234","verification_uri":"https://example.test/device",)"
    R"("verification_uri_complete":"https://example.test/device?code=WXYZ-1234","expires_in":900,"interval":0})";

class AccountCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_shared<testing::MemoryTokenStore>();
    // The start-up code uses a stored token only with the address that issued it, so the store
    // begins with the service's own address.
    store->api_base = service.base();
    opened = std::make_shared<std::vector<std::string>>();
    state = testing::cloud_state(dir, service.base());
    // The seams share store and opened with the test, which can then make the store fail or read
    // the opened addresses.
    state->seams.account = std::make_shared<account::Seams>(testing::memory_account_seams(store, opened));
    services = commands::Services{&app, state, nullptr};
    (void)commands::account_sign_in_cancel(services);
  }

  // Answers the service's routes from a table: path -> answer.
  void answer(std::map<std::string, HttpAnswer> routes) {
    // The routes are captured by value because the handler outlives this call. A path missing from
    // the table gets a 404, so an unplanned request still receives an answer.
    service.on_http([routes](const HttpExchange& exchange) {
      auto found = routes.find(exchange.target);
      return found == routes.end() ? HttpAnswer{404, "", "text/plain"} : found->second;
    });
  }
  std::size_t requests_to(std::string_view target) {
    std::size_t n = 0;
    // Each comparison adds 0 or 1; the target must match exactly.
    for (const auto& r : service.requests()) n += r.target == target;
    return n;
  }

  // Members are destroyed in reverse order, so the service and the directory outlast the state
  // that was built on them.
  cloud_fake service;
  vocira_test::TempDir dir;
  testing::FakeApp app;
  std::shared_ptr<testing::MemoryTokenStore> store;
  std::shared_ptr<std::vector<std::string>> opened;
  std::shared_ptr<AppState> state;
  commands::Services services;
};

TEST_F(AccountCommandsTest, StartKeepsTheFlowAndOpensTheCompleteAddress) {
  answer({{"/api/auth/device/code", {200, kDeviceCode}}});
  auto [ok, json] = testing::call_async(commands::account_sign_in_start, services);
  ASSERT_TRUE(ok) << json;
  // The service sent an interval of 0 and the reply says 1, so the page does not poll without a
  // pause.
  EXPECT_EQ(json,
            R"({"userCode":"WXYZ-1234","verificationUrl":"https://example.test/device?code=WXYZ-1234",)"
            R"("expiresIn":900,"interval":1})");
  // Comparing the whole list also shows that the address was opened exactly once.
  EXPECT_EQ(*opened, std::vector<std::string>{"https://example.test/device?code=WXYZ-1234"});
  ASSERT_TRUE(commands::pending_device_flow());
  EXPECT_EQ(commands::pending_device_flow()->device_code, "dev-1");
}

// Without a complete address the plain one is used. An interval of 5 passes unchanged, while 0 is
// raised to 1.
TEST_F(AccountCommandsTest, DeviceFlowFromReply) {
  vocira_cloud::DeviceCodeResponse reply{"d", "u", "https://x.test/v", std::nullopt, 60, 5};
  auto flow = commands::device_flow_from(reply);
  EXPECT_EQ(flow.verification_url, "https://x.test/v");
  EXPECT_EQ(flow.interval, 5u);
  reply.interval = 0;
  EXPECT_EQ(commands::device_flow_from(reply).interval, 1u);
}

// Each answer of the token request, with what the poll replies and whether
// the flow stays pending.
TEST_F(AccountCommandsTest, PollOutcomes) {
  struct Case {
    HttpAnswer token_answer;
    bool ok;
    std::string reply;
    bool flow_kept;
  };
  // Pending and slow_down keep the flow, since the user may still approve. Denied and expired end
  // it. A 429 whose body is not JSON counts as expired. A 200 without an access token is an error,
  // yet the flow stays and can be polled again.
  const std::vector<Case> cases = {
      {{400, R"({"error":"authorization_pending"})"}, true, R"({"status":"pending","account":null})", true},
      {{400, R"({"error":"slow_down"})"}, true, R"({"status":"pending","account":null})", true},
      {{400, R"({"error":"access_denied"})"}, true, R"({"status":"denied","account":null})", false},
      {{400, R"({"error":"expired_token"})"}, true, R"({"status":"expired","account":null})", false},
      {{429, "<html>busy</html>", "text/html"}, true, R"({"status":"expired","account":null})", false},
      {{200, R"({"token_type":"bearer"})"}, false, "", true},
  };
  for (const auto& c : cases) {
    answer({{"/api/auth/device/code", {200, kDeviceCode}}, {"/api/auth/device/token", c.token_answer}});
    // A new flow is started for each case because some of the earlier cases end theirs.
    ASSERT_TRUE(testing::call_async(commands::account_sign_in_start, services).first);
    auto [ok, json] = testing::call_async(commands::account_sign_in_poll, services);
    EXPECT_EQ(ok, c.ok) << c.token_answer.body << " " << json;
    if (c.ok) {
      EXPECT_EQ(json, c.reply) << c.token_answer.body;
    } else {
      // Only the prefix is compared, which leaves the wording of the detail free to change.
      EXPECT_NE(json.find("Vocira Cloud: "), std::string::npos) << json;
    }
    EXPECT_EQ(commands::pending_device_flow().has_value(), c.flow_kept) << c.token_answer.body;
    // None of these answers grants a token, so the state must stay signed out in each case.
    EXPECT_FALSE(state->token());
  }
}

TEST_F(AccountCommandsTest, GrantedPollStoresTheTokenAndAnnouncesTheAccount) {
  answer({{"/api/auth/device/code", {200, kDeviceCode}},
          {"/api/auth/device/token", {200, R"({"access_token":"tok-9"})"}},
          {"/v1/me", {200, R"({"email":"ada@example.test","plan":"pro"})"}}});
  ASSERT_TRUE(testing::call_async(commands::account_sign_in_start, services).first);
  // One poll does all the work: it receives the token, stores it, fetches the account with it and
  // announces the result.
  auto [ok, json] = testing::call_async(commands::account_sign_in_poll, services);
  ASSERT_TRUE(ok) << json;
  // The service also sends a plan, but the reply and the event carry just the email.
  EXPECT_EQ(json, R"({"status":"done","account":{"email":"ada@example.test"}})");
  EXPECT_EQ(store->token, "tok-9");
  EXPECT_EQ(store->api_base, service.base()) << "kept with the address that issued it";
  EXPECT_EQ(state->token(), "tok-9");
  EXPECT_EQ(app.payloads(events::kAccount), std::vector<std::string>{R"({"email":"ada@example.test"})"});
  EXPECT_FALSE(commands::pending_device_flow());
  for (const auto& r : service.requests()) {
    // The account request has to use the token granted a moment before, so the token must be in
    // place before the account is fetched.
    if (r.target == "/v1/me") {
      EXPECT_EQ(r.headers.at("authorization"), "Bearer tok-9");
    }
  }
}

TEST_F(AccountCommandsTest, GrantedPollWithTheSecretStoreDownKeepsTheFlowAndNoToken) {
  // The token is granted but cannot be stored, so it must not be used from memory either.
  store->store_fails = true;
  answer({{"/api/auth/device/code", {200, kDeviceCode}},
          {"/api/auth/device/token", {200, R"({"access_token":"tok-9"})"}}});
  ASSERT_TRUE(testing::call_async(commands::account_sign_in_start, services).first);
  auto [ok, json] = testing::call_async(commands::account_sign_in_poll, services);
  EXPECT_FALSE(ok);
  EXPECT_EQ(json, R"("could not save the sign-in to the keychain: locked")");
  EXPECT_FALSE(state->token());
  // With the flow kept, the user can poll again once the keychain is unlocked instead of starting
  // over.
  EXPECT_TRUE(commands::pending_device_flow());
  // Saving comes before fetching the account, so a failed save means that no account request goes
  // out.
  EXPECT_EQ(requests_to("/v1/me"), 0u);
}

// Relies on the cancel in SetUp: a flow left by another test would make this poll send a request.
TEST_F(AccountCommandsTest, PollWithoutAFlowIsExpiredWithoutARequest) {
  auto [ok, json] = testing::call_async(commands::account_sign_in_poll, services);
  EXPECT_TRUE(ok);
  EXPECT_EQ(json, R"({"status":"expired","account":null})");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(AccountCommandsTest, CloudOffRefusesSignInAndLeavesSignOutAlone) {
  // The last argument turns the cloud off; store and opened stay the same as in SetUp.
  state->seams.account = std::make_shared<account::Seams>(testing::memory_account_seams(store, opened, false));
  store->token = "kept";
  state->set_token("kept");
  state->set_account(records::Account{"ada@example.test"});
  EXPECT_EQ(testing::call_async(commands::account_sign_in_start, services),
            (std::pair<bool, std::string>{false, R"("Vocira Cloud isn't available in this build.")"}));
  // Sign-out reports success but removes nothing: the token stays both in the store and in the
  // state.
  EXPECT_EQ(testing::call_async(commands::account_sign_out, services), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(store->token, "kept");
  EXPECT_EQ(state->token(), "kept");
  // The cached account is answered whatever the switch says.
  EXPECT_EQ(commands::get_account(services).value(), records::to_json(records::Account{"ada@example.test"}));
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(AccountCommandsTest, SignOutClearsLocallyThenTellsTheService) {
  store->token = "tok-1";
  state->set_token("tok-1");
  state->set_account(records::Account{"ada@example.test"});
  // The service fails on purpose. The command still replies with success, because signing out here
  // does not depend on the service's answer.
  answer({{"/api/auth/sign-out", {500, "oops"}}});
  EXPECT_EQ(testing::call_async(commands::account_sign_out, services), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_FALSE(store->token);
  EXPECT_FALSE(state->token());
  EXPECT_FALSE(state->account());
  EXPECT_EQ(app.payloads(events::kAccount), std::vector<std::string>{"null"});
  // The request still carries the old token although both copies are gone afterwards, so the
  // command must take the token before it clears them.
  ASSERT_EQ(requests_to("/api/auth/sign-out"), 1u);
  const auto request = service.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, "{}");
  EXPECT_EQ(request.headers.at("authorization"), "Bearer tok-1");
}

TEST_F(AccountCommandsTest, SignOutOfflineStillSignsOutHere) {
  // Nothing is expected to listen on this port, so the connection fails. The seams are passed on
  // to keep the same store, and services must be pointed at the new state or the command would use
  // the old one.
  state = testing::cloud_state(dir, "http://127.0.0.1:1", state->seams);
  services.state = state;
  state->set_token("tok-1");
  EXPECT_EQ(testing::call_async(commands::account_sign_out, services), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_FALSE(state->token());
  EXPECT_EQ(app.payloads(events::kAccount), std::vector<std::string>{"null"});
}

// A sign-out whose stored token cannot be removed says so, and the next
// start removes it instead of signing the user back in.
TEST_F(AccountCommandsTest, FailedRemovalIsRetriedAtTheNextStart) {
  store->token = "tok-1";
  // Makes removal from the store fail while the token in memory can still be cleared.
  store->clear_fails = true;
  state->set_token("tok-1");
  answer({{"/api/auth/sign-out", {200, "{}"}}});
  auto [ok, json] = testing::call_async(commands::account_sign_out, services);
  EXPECT_FALSE(ok);
  EXPECT_EQ(json, R"("could not clear the keychain entry: locked")");
  // The failed removal does not hold up the rest: the token in memory is dropped and the service
  // is told.
  EXPECT_FALSE(state->token());
  EXPECT_EQ(requests_to("/api/auth/sign-out"), 1u);
  // This marker file carries the failure over to the next start. Without it the token left in the
  // store would sign the user in again.
  EXPECT_TRUE(std::filesystem::exists(state->data_dir / account::kRemovalPendingFile));

  boost::asio::io_context runtime;
  // Still failing: the token stays unused.
  account::start(app, state, runtime.get_executor());
  // Runs until no work is left, so the start-up has finished before the checks.
  runtime.run();
  EXPECT_FALSE(state->token());
  EXPECT_TRUE(std::filesystem::exists(state->data_dir / account::kRemovalPendingFile));
  // Removed at last: the marker goes, and still no one is signed in.
  store->clear_fails = false;
  account::start(app, state, runtime.get_executor());
  // Once run has returned for lack of work the context counts as stopped, and another run would
  // return at once without this restart.
  runtime.restart();
  runtime.run();
  EXPECT_FALSE(state->token());
  EXPECT_FALSE(store->token);
  EXPECT_FALSE(std::filesystem::exists(state->data_dir / account::kRemovalPendingFile));
  // The whole sequence must not fetch an account, as that would mean the leftover token had been
  // used.
  EXPECT_EQ(requests_to("/v1/me"), 0u);
}

TEST_F(AccountCommandsTest, StartLoadsTheTokenAndRefreshesTheAccount) {
  store->token = "tok-2";
  answer({{"/v1/me", {200, R"({"email":"bo@example.test"})"}}});
  boost::asio::io_context runtime;
  account::start(app, state, runtime.get_executor());
  // Checked before the runtime runs: the token is loaded during start itself, and only the account
  // refresh waits for the runtime.
  EXPECT_EQ(state->token(), "tok-2");
  runtime.run();
  EXPECT_EQ(state->account()->email, "bo@example.test");
  EXPECT_EQ(app.payloads(events::kAccount), std::vector<std::string>{R"({"email":"bo@example.test"})"});
}

// A token is only sent to the address that issued it: a start with any
// other address signs out here, without a request anywhere.
TEST_F(AccountCommandsTest, StartWithAnotherAddressSignsOutWithoutSendingTheToken) {
  // The route would answer successfully, so the count of zero below shows that no request was made
  // and not that one failed.
  answer({{"/v1/me", {200, R"({"email":"bo@example.test"})"}}});
  for (const std::string& issued_by : {std::string("https://api.elsewhere.example"), std::string()}) {
    SCOPED_TRACE(issued_by.empty() ? "stored without an address" : issued_by);
    // Filled again in each round, because the start before it removed the stored token.
    store->token = "tok-6";
    store->api_base = issued_by;
    boost::asio::io_context runtime;
    account::start(app, state, runtime.get_executor());
    runtime.run();
    EXPECT_FALSE(state->token());
    EXPECT_FALSE(store->token) << "the stored token is removed";
    EXPECT_EQ(requests_to("/v1/me"), 0u);
  }
}

TEST_F(AccountCommandsTest, RefreshOutcomes) {
  struct Case {
    HttpAnswer me;
    std::pair<bool, std::string> reply;
    bool signed_in_after;
    std::vector<std::string> account_events;
  };
  // A 401, or a 403 with the code "unauthorized", ends the session: the reply is null, the token
  // goes and null is announced. A 503 says nothing about the token, so it is an error that keeps
  // the session and sends no event.
  const std::vector<Case> cases = {
      {{200, R"({"email":"cy@example.test"})"}, {true, R"({"email":"cy@example.test"})"}, true,
       {R"({"email":"cy@example.test"})"}},
      {{401, R"({"message":"expired"})"}, {true, "null"}, false, {"null"}},
      {{403, R"({"code":"unauthorized"})"}, {true, "null"}, false, {"null"}},
      {{503, ""}, {false, R"("Vocira Cloud: Vocira Cloud answered with 503 Service Unavailable.")"}, true, {}},
  };
  for (const auto& c : cases) {
    // A new app for each case keeps events from earlier cases out of the comparison.
    testing::FakeApp quiet;
    services.app = &quiet;
    // Signs in again for each case, since the case before may have removed the token and the
    // account.
    store->token = "tok-3";
    state->set_token("tok-3");
    state->set_account(records::Account{"old@example.test"});
    answer({{"/v1/me", c.me}});
    EXPECT_EQ(testing::call_async(commands::refresh_account, services), c.reply) << c.me.body;
    EXPECT_EQ(state->token().has_value(), c.signed_in_after) << c.me.body;
    EXPECT_EQ(store->token.has_value(), c.signed_in_after) << c.me.body;
    EXPECT_EQ(quiet.payloads(events::kAccount), c.account_events) << c.me.body;
    // quiet is destroyed at the end of this round, so the pointer is put back first.
    services.app = &app;
  }
}

TEST_F(AccountCommandsTest, RefreshOfflineKeepsTheCachedAccount) {
  state = testing::cloud_state(dir, "http://127.0.0.1:1", state->seams);
  services.state = state;
  state->set_token("tok-4");
  state->set_account(records::Account{"old@example.test"});
  // Being offline is an error reply but no reason to sign out: the cached account stays and no
  // event is sent.
  EXPECT_EQ(testing::call_async(commands::refresh_account, services),
            (std::pair<bool, std::string>{false, R"("Couldn't reach Vocira Cloud. Check your connection.")"}));
  EXPECT_EQ(state->account()->email, "old@example.test");
  EXPECT_TRUE(app.payloads(events::kAccount).empty());
}

// The token must not travel in the clear; the user reads what to change
// rather than a connection problem, and nothing is sent.
TEST_F(AccountCommandsTest, PlainAddressToAnotherMachineIsRefused) {
  // Plain http is accepted for a loopback address, as the offline tests get as far as a connection
  // error with one. This host is not local, so it is refused.
  state = testing::cloud_state(dir, "http://api.example.test", state->seams);
  services.state = state;
  state->set_token("tok-5");
  state->set_account(records::Account{"old@example.test"});
  const std::pair<bool, std::string> refused{
      false, R"("The Vocira Cloud address must use https. Plain http only works for a server on this computer.")"};
  // Both commands must give the same text, so the address rule applies to starting a sign-in as
  // well as to requests that carry a token.
  EXPECT_EQ(testing::call_async(commands::refresh_account, services), refused);
  EXPECT_EQ(testing::call_async(commands::account_sign_in_start, services), refused);
  EXPECT_EQ(state->token(), std::optional<std::string>("tok-5")) << "a refusal here is no sign-out";
  EXPECT_TRUE(app.payloads(events::kAccount).empty());
}

}  // namespace
}  // namespace vocira_desktop_lib
