// Addresses of the cloud service: parsing, and the rule that keeps the
// session token off plain connections to other machines.
#pragma once

#include <string>
#include <string_view>

#include "vocira/core/result.hpp"

namespace vocira_cloud {

using vocira_core::Result;

struct Url {
  std::string scheme;  // lower case, e.g. "https"
  std::string host;    // without brackets for IPv6 literals
  std::string port;    // explicit port, or the scheme's default when it has one
  std::string target;  // path and query, "/" at least
  bool secure() const { return scheme == "https" || scheme == "wss"; }
};

// Parses "scheme://host[:port][/path]". Any scheme is accepted syntactically
// (an unknown one without a port gets an empty port); user info and
// fragments are refused.
Result<Url> parse_url(std::string_view text);

// "localhost", 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

// Plain http/ws to a host that is not this computer: the session token must
// not travel there.
bool plain_to_other_machine(const Url& url);

// The token may travel over https/wss, or over plain http/ws to a loopback
// host only. The error explains the refusal.
vocira_core::Status check_token_transport(const Url& url);

// Removes every trailing "/".
std::string trim_trailing_slashes(std::string_view base);

}  // namespace vocira_cloud
