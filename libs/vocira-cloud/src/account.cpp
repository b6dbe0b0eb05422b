/*
 * Talks to the account service over HTTP and turns its JSON replies into typed results. A client
 * method builds the request, hands it to transport::perform and gives the reply body to one of the
 * read functions, which check the JSON and touch no network. No reply at all becomes a network
 * error, while a 2xx reply that cannot be decoded becomes a service error carrying the decoder's
 * text. The client keeps only the base address and the connection options; the session token is
 * passed in with each call that needs it.
 */
#include "vocira/cloud/account.hpp"

#include <boost/beast/http/status.hpp>

#include "transport.hpp"
#include "vocira/cloud/url.hpp"
#include "vocira/core/json.hpp"

namespace vocira_cloud {

namespace json = vocira_core::json;
namespace http = boost::beast::http;
using vocira_core::Err;

namespace {

constexpr char kClientId[] = "vocira-desktop";

// The body readers below start here, so an array or a bare string is refused, with a description
// of what was found, before a member is looked up.
Result<json::Json> parse_object(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return Err(parsed.error());
  if (!parsed->is_object()) return Err("expected an object, found " + json::describe(*parsed));
  return parsed;
}

bool is_success(unsigned status) { return status >= 200 && status <= 299; }

// For a request that brought back no HTTP reply. A reply with status 500 does not come here, since
// the service was reached.
CloudError unreachable(const std::string& why) { return CloudError::network("couldn't reach Vocira Cloud: " + why); }

// The fallback when the error body tells nothing usable: status 502 gives "Vocira Cloud answered
// with 502 Bad Gateway."
CloudError answered_with(unsigned status) {
  return CloudError::service("Vocira Cloud answered with " + status_line(status) + ".");
}

}  // namespace

std::string status_line(unsigned status) {
  // Beast also names three codes of one web server's own; HTTP does not.
  const auto known = http::int_to_status(status);
  // int_to_status gives unknown for a code Beast does not list, so both kinds end in the same
  // placeholder: 404 becomes "404 Not Found", 499 becomes "499 <unknown status code>".
  const bool standard = known != http::status::unknown && status != 444 && status != 499 && status != 599;
  const std::string phrase = standard ? std::string(http::obsolete_reason(known)) : "<unknown status code>";
  std::string code = std::to_string(status);
  return code + " " + phrase;
}

// Picks the most telling error the body allows. A body that is no object, or whose code or message
// has the wrong type, is ignored as a whole and only the status is reported. A missing or null
// message falls back to the status line.
CloudError read_api_error(unsigned status, std::string_view body) {
  auto object = parse_object(body);
  if (!object) return answered_with(status);
  auto code = json::optional_string_or_null(*object, "code");
  auto message = json::optional_string_or_null(*object, "message");
  if (!code || !message) return answered_with(status);
  // Tested before the message, so "unauthorized" means signed out whatever the status or text
  // says. An absent code simply compares unequal.
  if (*code == "unauthorized") return CloudError::not_signed_in();
  if (*message) return CloudError::service(std::move(**message));
  return CloudError::service(status_line(status));
}

// Succeeds even when both members are absent, because each is optional; the callers must test them
// before use. Only a body that is no object, or a member of the wrong type, is an error.
Result<OAuthError> read_oauth_error(std::string_view body) {
  auto object = parse_object(body);
  if (!object) return Err(object.error());
  auto error = json::optional_string_or_null(*object, "error");
  if (!error) return Err(error.error());
  auto description = json::optional_string_or_null(*object, "error_description");
  if (!description) return Err(description.error());
  return OAuthError{std::move(*error), std::move(*description)};
}

// Stops at the first member that is missing or mistyped and returns that error. Only
// verification_uri_complete may be absent or null; there is no default for interval or expires_in,
// so a reply without them fails.
Result<DeviceCodeResponse> read_device_code_response(std::string_view body) {
  auto object = parse_object(body);
  if (!object) return Err(object.error());
  DeviceCodeResponse reply;
  auto device_code = json::required_string(*object, "device_code");
  if (!device_code) return Err(device_code.error());
  auto user_code = json::required_string(*object, "user_code");
  if (!user_code) return Err(user_code.error());
  auto uri = json::required_string(*object, "verification_uri");
  if (!uri) return Err(uri.error());
  auto complete = json::optional_string_or_null(*object, "verification_uri_complete");
  if (!complete) return Err(complete.error());
  auto expires_in = json::required_u64(*object, "expires_in");
  if (!expires_in) return Err(expires_in.error());
  auto interval = json::required_u64(*object, "interval");
  if (!interval) return Err(interval.error());
  return DeviceCodeResponse{std::move(*device_code), std::move(*user_code), std::move(*uri),
                            std::move(*complete),    *expires_in,           *interval};
}

Result<std::string> read_device_token_response(std::string_view body) {
  auto object = parse_object(body);
  if (!object) return Err(object.error());
  return json::required_string(*object, "access_token");
}

Result<Account> read_account(std::string_view body) {
  auto object = parse_object(body);
  if (!object) return Err(object.error());
  auto email = json::required_string(*object, "email");
  if (!email) return Err(email.error());
  return Account{std::move(*email)};
}

Result<std::string> read_polish_response(std::string_view body) {
  auto object = parse_object(body);
  if (!object) return Err(object.error());
  return json::required_string(*object, "text");
}

// The three members are written every time, so the service need not tell a missing one from an
// empty one: without vocabulary or context the body holds "vocabulary":[] and "context":null.
std::string polish_request_body(std::string_view text, const std::vector<std::string>& vocabulary,
                                const std::optional<std::string>& context) {
  json::Json body = json::Json::object();
  body["text"] = std::string(text);
  // Made an array before the loop, because with no entries the loop would otherwise leave the
  // member out.
  body["vocabulary"] = json::Json::array();
  for (const auto& entry : vocabulary) body["vocabulary"].push_back(entry);
  body["context"] = context ? json::Json(*context) : json::Json(nullptr);
  return json::dump_compact(body);
}

std::string account::portal_url_for(std::string_view base) {
  const std::string trimmed = trim_trailing_slashes(base);
  if (trimmed.starts_with("https://api.")) return "https://" + trimmed.substr(12);
  if (trimmed.starts_with("http://api.")) return "http://" + trimmed.substr(11);
  if (trimmed.find("localhost") != std::string::npos || trimmed.find("127.0.0.1") != std::string::npos)
    return "http://localhost:3000";
  return trimmed;
}

// The TLS context is built only to find out whether the options work and is then dropped. Options
// it refuses therefore fail here, before a client exists, and not at the first request.
Result<AccountClient, CloudError> AccountClient::create(std::string_view base, ConnectionOptions options) {
  if (auto tls = transport::make_tls_context(options); !tls) return Err(CloudError::network(tls.error()));
  return AccountClient(trim_trailing_slashes(base), std::move(options));
}

// First step of the device sign-in; the device code in the reply is what poll_device_token takes.
// On a refusal the human-readable description is preferred, then the bare error code, then the
// status line.
Result<DeviceCodeResponse, CloudError> AccountClient::request_device_code() const {
  json::Json body = {{"client_id", kClientId}};
  auto reply = transport::perform(
      {http::verb::post, base_ + "/api/auth/device/code", std::nullopt, json::dump_compact(body)}, options_);
  if (!reply) return Err(unreachable(reply.error()));
  if (is_success(reply->status)) {
    auto decoded = read_device_code_response(reply->body);
    if (!decoded) return Err(CloudError::service(decoded.error()));
    return std::move(*decoded);
  }
  auto oauth = read_oauth_error(reply->body);
  if (!oauth) return Err(answered_with(reply->status));
  if (oauth->error_description) return Err(CloudError::service(*oauth->error_description));
  if (oauth->error) return Err(CloudError::service(*oauth->error));
  return Err(CloudError::service(status_line(reply->status)));
}

// Asks once and returns; repeating and pacing the calls is up to the caller. A refusal by the
// service is a normal DevicePoll value, so an error here means that no reply came or that a 2xx
// reply held no readable token.
Result<DevicePoll, CloudError> AccountClient::poll_device_token(std::string_view device_code) const {
  json::Json body = json::Json::object();
  body["grant_type"] = "urn:ietf:params:oauth:grant-type:device_code";
  body["device_code"] = std::string(device_code);
  body["client_id"] = kClientId;
  auto reply = transport::perform(
      {http::verb::post, base_ + "/api/auth/device/token", std::nullopt, json::dump_compact(body)}, options_);
  if (!reply) return Err(unreachable(reply.error()));
  if (is_success(reply->status)) {
    auto token = read_device_token_response(reply->body);
    if (!token) return Err(CloudError::service(token.error()));
    return DevicePoll{device_poll::Granted{std::move(*token)}};
  }
  auto oauth = read_oauth_error(reply->body);
  // Ends the polling: a refusal without a readable error code is reported like an unknown code, as
  // Expired.
  if (!oauth || !oauth->error) return DevicePoll{device_poll::Expired{}};
  if (*oauth->error == "authorization_pending") return DevicePoll{device_poll::Pending{}};
  if (*oauth->error == "slow_down") return DevicePoll{device_poll::SlowDown{}};
  if (*oauth->error == "access_denied") return DevicePoll{device_poll::Denied{}};
  return DevicePoll{device_poll::Expired{}};
}

Result<Account, CloudError> AccountClient::me(std::string_view token) const {
  auto reply = transport::perform({http::verb::get, base_ + "/v1/me", std::string(token), std::nullopt}, options_);
  if (!reply) return Err(unreachable(reply.error()));
  // Decided by the status alone, before the body is read, so a 401 with an empty or non-JSON body
  // still means signed out.
  if (reply->status == 401) return Err(CloudError::not_signed_in());
  if (!is_success(reply->status)) return Err(read_api_error(reply->status, reply->body));
  auto account = read_account(reply->body);
  if (!account) return Err(CloudError::service(account.error()));
  return std::move(*account);
}

// Nothing returned means that a reply arrived, whatever its status; the status is not looked at.
std::optional<CloudError> AccountClient::sign_out(std::string_view token) const {
  auto reply =
      transport::perform({http::verb::post, base_ + "/api/auth/sign-out", std::string(token), "{}"}, options_);
  if (!reply) return unreachable(reply.error());
  return std::nullopt;
}

// Checks the reply in the same order as me: reachability, 401, other failures, then the body. The
// vocabulary and context only shape the request and have no influence on how the reply is read.
Result<std::string, CloudError> AccountClient::polish(std::string_view token, std::string_view text,
                                                      const std::vector<std::string>& vocabulary,
                                                      const std::optional<std::string>& context) const {
  auto reply = transport::perform({http::verb::post, base_ + "/v1/polish", std::string(token),
                                   polish_request_body(text, vocabulary, context)},
                                  options_);
  if (!reply) return Err(unreachable(reply.error()));
  if (reply->status == 401) return Err(CloudError::not_signed_in());
  if (!is_success(reply->status)) return Err(read_api_error(reply->status, reply->body));
  auto polished = read_polish_response(reply->body);
  if (!polished) return Err(CloudError::service(polished.error()));
  return std::move(*polished);
}

}  // namespace vocira_cloud
