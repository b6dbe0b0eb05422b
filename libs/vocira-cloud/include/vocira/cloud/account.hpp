// Client of the cloud service's account API: device-code sign-in, the
// account record, sign-out and polish. Requests block the calling thread
// for at most the request time limit; run them on a worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vocira/cloud/options.hpp"
#include "vocira/core/result.hpp"

namespace vocira_cloud {

using vocira_core::Result;

class CloudError {
 public:
  enum class Kind { NotSignedIn, Service, Network };

  static CloudError not_signed_in() { return CloudError(Kind::NotSignedIn, {}); }
  static CloudError service(std::string message) { return CloudError(Kind::Service, std::move(message)); }
  static CloudError network(std::string message) { return CloudError(Kind::Network, std::move(message)); }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // "not signed in", or the message.
  std::string display() const { return kind_ == Kind::NotSignedIn ? "not signed in" : message_; }

  bool operator==(const CloudError&) const = default;

 private:
  CloudError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

struct DeviceCodeResponse {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
  bool operator==(const DeviceCodeResponse&) const = default;
};

struct OAuthError {
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

struct Account {
  std::string email;
  bool operator==(const Account&) const = default;
};

namespace device_poll {
struct Pending {};
struct SlowDown {};
struct Granted {
  std::string access_token;
};
struct Denied {};
struct Expired {};
}  // namespace device_poll
using DevicePoll = std::variant<device_poll::Pending, device_poll::SlowDown, device_poll::Granted,
                                device_poll::Denied, device_poll::Expired>;

// "404 Not Found"; "<unknown status code>" stands in for a missing phrase.
std::string status_line(unsigned status);

// An error reply of a request with Bearer authorization.
CloudError read_api_error(unsigned status, std::string_view body);
// An error reply of a device-flow request; fails when the body is not one.
Result<OAuthError> read_oauth_error(std::string_view body);

// Reply bodies of successful requests; the error is the decoder's text.
Result<DeviceCodeResponse> read_device_code_response(std::string_view body);
Result<std::string> read_device_token_response(std::string_view body);
Result<Account> read_account(std::string_view body);
Result<std::string> read_polish_response(std::string_view body);

// The compact body of a polish request.
std::string polish_request_body(std::string_view text, const std::vector<std::string>& vocabulary,
                                const std::optional<std::string>& context);

namespace account {
// The web account portal that belongs to an API base.
std::string portal_url_for(std::string_view base);
}  // namespace account

class AccountClient {
 public:
  // Removes every trailing "/" from the base. Fails with Network when the
  // TLS trust store cannot be set up.
  static Result<AccountClient, CloudError> create(std::string_view base, ConnectionOptions options = {});

  const std::string& base() const { return base_; }

  Result<DeviceCodeResponse, CloudError> request_device_code() const;
  Result<DevicePoll, CloudError> poll_device_token(std::string_view device_code) const;
  Result<Account, CloudError> me(std::string_view token) const;
  // The error when no reply arrived; the reply's status is not examined.
  std::optional<CloudError> sign_out(std::string_view token) const;
  Result<std::string, CloudError> polish(std::string_view token, std::string_view text,
                                         const std::vector<std::string>& vocabulary,
                                         const std::optional<std::string>& context) const;

 private:
  AccountClient(std::string base, ConnectionOptions options) : base_(std::move(base)), options_(std::move(options)) {}
  std::string base_;
  ConnectionOptions options_;
};

}  // namespace vocira_cloud
