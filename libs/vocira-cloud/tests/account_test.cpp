/*
 * Tests the account client over real local connections to a FakeService, which returns canned
 * answers and records the requests it gets, and tests the pure helpers with tables. A typical test
 * installs a handler, builds a client with client_for on the service's base address, calls it,
 * then checks both the result and the recorded request. Several handlers capture a local answer by
 * reference, so assigning to that variable changes the next reply without a new service.
 */
#include "vocira/cloud/account.hpp"

#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "vocira/core/json.hpp"

namespace vocira_cloud {
namespace {

using testing::FakeService;
using testing::HttpAnswer;
using testing::HttpExchange;

// Uses EXPECT because the ASSERT macros return without a value and so do not compile in a function
// that returns a client.
AccountClient client_for(const std::string& base, ConnectionOptions options = {}) {
  auto client = AccountClient::create(base, std::move(options));
  EXPECT_TRUE(client.has_value());
  return std::move(*client);
}

// The rows separate three fallbacks. A usable message is shown as it is; a JSON object whose
// message is null or absent gives just the status text; a body that does not decode, including one
// with a numeric message, gives the full "answered with" sentence. The code comparison is
// case-sensitive, so "Unauthorized" with 400 stays an ordinary service error.
TEST(ReadApiError, Table) {
  const struct {
    unsigned status;
    std::string body;
    CloudError expected;
  } cases[] = {
      {403, R"({"code":"unauthorized","message":"x"})", CloudError::not_signed_in()},
      {404, "", CloudError::service("Vocira Cloud answered with 404 Not Found.")},
      {503, "<html>", CloudError::service("Vocira Cloud answered with 503 Service Unavailable.")},
      {599, "", CloudError::service("Vocira Cloud answered with 599 <unknown status code>.")},
      {520, "", CloudError::service("Vocira Cloud answered with 520 <unknown status code>.")},
      {500, R"({"message":null})", CloudError::service("500 Internal Server Error")},
      {500, R"({"code":"quota","message":"Out of minutes"})", CloudError::service("Out of minutes")},
      {500, R"({"message":5})", CloudError::service("Vocira Cloud answered with 500 Internal Server Error.")},
      {400, R"({"code":"Unauthorized"})", CloudError::service("400 Bad Request")},
  };
  for (const auto& c : cases) EXPECT_EQ(read_api_error(c.status, c.body), c.expected) << c.body;
}

// Unknown keys are ignored and an empty object is accepted, but a field of the wrong type rejects
// the whole body, just as HTML does.
TEST(ReadOAuthError, AcceptsObjectsOnly) {
  auto both = read_oauth_error(R"({"error":"e","error_description":"d","x":1})");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->error, "e");
  EXPECT_EQ(both->error_description, "d");
  EXPECT_TRUE(read_oauth_error("{}"));
  EXPECT_FALSE(read_oauth_error("<html>"));
  EXPECT_FALSE(read_oauth_error(R"({"error":1})"));
}

// Expects a leading "api." to be dropped, a loopback base to map to localhost:3000 whatever its
// port, and other hosts to keep their path. Trailing slashes go in each case, however many there
// are.
TEST(PortalUrl, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://api.vocira.example//", "https://vocira.example"},
      {"http://api.dev.example", "http://dev.example"},
      {"http://127.0.0.1:8787/", "http://localhost:3000"},
      {"http://localhost:9", "http://localhost:3000"},
      {"https://cloud.example/api///", "https://cloud.example/api"},
  };
  for (const auto& [base, portal] : cases) EXPECT_EQ(account::portal_url_for(base), portal) << base;
}

// Compares exact text, which pins the key order, the lack of whitespace and an explicit null for a
// missing context. Vocabulary entries must pass through untrimmed, even " b " and the empty one.
TEST(PolishBody, CompactWithNullContextAndEmptyVocabulary) {
  EXPECT_EQ(polish_request_body("hi \"x\"", {}, std::nullopt), R"({"text":"hi \"x\"","vocabulary":[],"context":null})");
  EXPECT_EQ(polish_request_body("a", {" b ", ""}, std::string("Editor")),
            R"({"text":"a","vocabulary":[" b ",""],"context":"Editor"})");
}

TEST(AccountClient, MeSendsBearerToOnePathAndReadsTheAccount) {
  FakeService service;
  service.on_http([](const HttpExchange&) { return HttpAnswer{200, R"({"email":"a@b.c","plan":"pro"})"}; });
  // The extra slash checks the joining of base and path: the target must be "/v1/me", not
  // "//v1/me".
  auto account = client_for(service.base() + "/").me("tok-1");
  ASSERT_TRUE(account) << account.error().display();
  EXPECT_EQ(account->email, "a@b.c");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/me");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "vocira");
}

// A 401 means not signed in whatever the body says, while a 403 needs the "unauthorized" code for
// that.
TEST(AccountClient, MeErrorAnswers) {
  const struct {
    HttpAnswer answer;
    CloudError expected;
  } cases[] = {
      {{401, R"({"message":"go away"})"}, CloudError::not_signed_in()},
      {{401, ""}, CloudError::not_signed_in()},
      {{403, R"({"code":"unauthorized"})"}, CloudError::not_signed_in()},
      {{404, ""}, CloudError::service("Vocira Cloud answered with 404 Not Found.")},
      {{500, R"({"message":null})"}, CloudError::service("500 Internal Server Error")},
  };
  for (const auto& c : cases) {
    // A fresh service for each row keeps one row's handler and requests out of the next.
    FakeService service;
    service.on_http([&](const HttpExchange&) { return c.answer; });
    auto account = client_for(service.base()).me("t");
    ASSERT_FALSE(account);
    EXPECT_EQ(account.error(), c.expected) << c.answer.status;
  }
  FakeService service;
  // A 200 without the email is still a failure, and the message has to name the missing field.
  service.on_http([](const HttpExchange&) { return HttpAnswer{200, R"({"name":"x"})"}; });
  auto account = client_for(service.base()).me("t");
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().kind(), CloudError::Kind::Service);
  EXPECT_NE(account.error().message().find("email"), std::string::npos) << account.error().message();
}

TEST(AccountClient, DeviceCodeRequestAndErrors) {
  FakeService service;
  HttpAnswer answer{200, R"({"device_code":"dc","user_code":"ABCD","verification_uri":"https://x/device",
                          "expires_in":600,"interval":5})"};
  service.on_http([&](const HttpExchange&) { return answer; });
  auto client = client_for(service.base());
  auto code = client.request_device_code();
  ASSERT_TRUE(code) << code.error().display();
  // The nullopt stands for the optional field that the reply above leaves out.
  EXPECT_EQ(*code, (DeviceCodeResponse{"dc", "ABCD", "https://x/device", std::nullopt, 600, 5}));
  auto request = service.requests().at(0);
  EXPECT_EQ(request.target, "/api/auth/device/code");
  EXPECT_EQ(request.headers.at("content-type"), "application/json");
  // No token exists yet at this step, so the header must be absent rather than empty.
  EXPECT_EQ(request.headers.count("authorization"), 0u);
  EXPECT_EQ(*vocira_core::json::parse_strict(request.body), (vocira_core::json::Json{{"client_id", "vocira-desktop"}}));

  // The rows go down the order of preference for the text: the description, then the error code,
  // then the status line for an object with neither, and last the general sentence for a body that
  // is not JSON.
  const std::pair<HttpAnswer, std::string> errors[] = {
      {{400, R"({"error":"invalid_client"})"}, "invalid_client"},
      {{400, R"({"error":"invalid_client","error_description":"Unknown app"})"}, "Unknown app"},
      {{401, "{}"}, "401 Unauthorized"},
      {{502, "<html>bad gateway</html>", "text/html"}, "Vocira Cloud answered with 502 Bad Gateway."},
  };
  for (const auto& [error_answer, message] : errors) {
    answer = error_answer;
    auto failed = client.request_device_code();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), CloudError::service(message));
  }
}

// Pending, slow-down, denied and expired answers are outcomes of a successful poll, not errors,
// even though they arrive with 4xx statuses. The numbers are positions in the DevicePoll variant,
// so reordering its alternatives means updating this table. Index 4 also takes in an empty object
// and a 429 with an HTML body.
TEST(AccountClient, DeviceTokenPollOutcomes) {
  FakeService service;
  HttpAnswer answer;
  service.on_http([&](const HttpExchange&) { return answer; });
  auto client = client_for(service.base());
  const struct {
    HttpAnswer answer;
    std::size_t outcome;  // index in DevicePoll
  } cases[] = {
      {{400, R"({"error":"authorization_pending"})"}, 0},
      {{400, R"({"error":"slow_down"})"}, 1},
      {{200, R"({"access_token":"granted-token","token_type":"bearer"})"}, 2},
      {{403, R"({"error":"access_denied"})"}, 3},
      {{400, R"({"error":"expired_token"})"}, 4},
      {{400, R"({})"}, 4},
      {{429, "<html>slow</html>", "text/html"}, 4},
  };
  for (const auto& c : cases) {
    answer = c.answer;
    auto poll = client.poll_device_token("dc-1");
    ASSERT_TRUE(poll) << poll.error().display();
    EXPECT_EQ(poll->index(), c.outcome) << c.answer.body;
    // get_if gives null for the other outcomes, so the token is checked just for the granted row.
    if (auto* granted = std::get_if<device_poll::Granted>(&*poll)) {
      EXPECT_EQ(granted->access_token, "granted-token");
    }
  }
  // Looks at the first poll; the service keeps the requests of all the rows.
  const auto sent = *vocira_core::json::parse_strict(service.requests().at(0).body);
  EXPECT_EQ(sent.at("grant_type"), "urn:ietf:params:oauth:grant-type:device_code");
  EXPECT_EQ(sent.at("device_code"), "dc-1");
  EXPECT_EQ(sent.at("client_id"), "vocira-desktop");

  // A 200 without access_token fits none of the outcomes, so this one must come back as an error.
  answer = {200, R"({"token":"x"})"};
  auto undecodable = client.poll_device_token("dc");
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().kind(), CloudError::Kind::Service);
}

TEST(AccountClient, SignOutIgnoresTheStatus) {
  FakeService service;
  service.on_http([](const HttpExchange&) { return HttpAnswer{500, "oops", "text/plain"}; });
  // An empty result means no error: the server's 500 and its non-JSON body must not make sign-out
  // fail.
  EXPECT_FALSE(client_for(service.base()).sign_out("tok").has_value());
  const auto request = service.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/auth/sign-out");
  // The request still carries an empty JSON object, along with the matching content type.
  EXPECT_EQ(request.body, "{}");
  EXPECT_EQ(request.headers.at("content-type"), "application/json");
  EXPECT_EQ(request.headers.at("authorization"), "Bearer tok");
}

TEST(AccountClient, PolishAnswers) {
  FakeService service;
  HttpAnswer answer;
  service.on_http([&](const HttpExchange&) { return answer; });
  auto client = client_for(service.base());
  const std::vector<std::string> vocabulary{"Vocira", " spaced "};

  answer = {200, R"({"text":"Polished.","model":"x"})"};
  auto polished = client.polish("tok", "raw", vocabulary, std::string("Text Editor"));
  ASSERT_TRUE(polished);
  EXPECT_EQ(*polished, "Polished.");
  // The service collects requests across calls, so back() is the one just sent.
  const auto request = service.requests().back();
  EXPECT_EQ(request.target, "/v1/polish");
  EXPECT_EQ(request.body, R"({"text":"raw","vocabulary":["Vocira"," spaced "],"context":"Text Editor"})");
  EXPECT_EQ(request.headers.at("authorization"), "Bearer tok");

  answer = {200, R"({"text":""})"};
  // Empty text is a valid answer and must not be taken for a missing field.
  EXPECT_EQ(*client.polish("tok", "raw", {}, std::nullopt), "");

  // The last two rows have status 200, so success depends on the body decoding to a string text,
  // not on the status alone.
  const std::pair<HttpAnswer, CloudError::Kind> failures[] = {
      {{401, ""}, CloudError::Kind::NotSignedIn},
      {{500, R"({"message":"model down"})"}, CloudError::Kind::Service},
      {{200, "<html>hi</html>", "text/html"}, CloudError::Kind::Service},
      {{200, R"({"text":7})"}, CloudError::Kind::Service},
  };
  for (const auto& [failure, kind] : failures) {
    answer = failure;
    auto result = client.polish("tok", "raw", {}, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), kind) << failure.body;
  }
}

TEST(AccountClient, UnreachableServiceAndTimeout) {
  unsigned short closed_port;
  {
    // The service is destroyed at the end of this block, which frees its port, so the connection
    // below should be refused.
    FakeService gone;
    closed_port = gone.port();
  }
  auto refused = client_for("http://127.0.0.1:" + std::to_string(closed_port)).me("t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CloudError::Kind::Network);
  EXPECT_TRUE(refused.error().message().starts_with("couldn't reach Vocira Cloud: ")) << refused.error().message();

  FakeService silent;
  // This service is told to go silent, so the request can end just through the timeout.
  silent.go_silent();
  ConnectionOptions quick;
  quick.request_timeout = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = client_for(silent.base(), quick).polish("t", "x", {}, std::nullopt);
  // The bound is far above the 300 ms timeout to leave room for slow machines, yet still shows
  // that the call does not hang.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_FALSE(timed_out);
  // The part after the prefix is the text perform returns when its deadline passes.
  EXPECT_EQ(timed_out.error(), CloudError::network("couldn't reach Vocira Cloud: operation timed out"));
}

// Needs no service: check_token_transport refuses plain http to a host that is not loopback before
// anything is resolved or sent. The match on "refusing" tells this apart from a failed name
// lookup, which would also be a Network error.
TEST(AccountClient, TokenNeverTravelsInTheClearToAnotherHost) {
  auto result = client_for("http://api.vocira.example").me("secret");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CloudError::Kind::Network);
  EXPECT_TRUE(result.error().message().starts_with("couldn't reach Vocira Cloud: refusing"));
}

}  // namespace
}  // namespace vocira_cloud
