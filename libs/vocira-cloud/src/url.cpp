/*
 * Splits an address into scheme, host, port and target, and decides which addresses may carry the
 * sign-in. parse_url rejects malformed input with a short error text and stores scheme and host
 * names in lower case, which the later exact comparisons rely on. check_token_transport then works
 * on the parsed Url and lets plain http or ws through for loopback hosts alone.
 */
#include "vocira/cloud/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace vocira_cloud {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative char values.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// An unknown scheme gives an empty port; parse_url does not treat that as an error.
std::string default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return {};
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

bool valid_host_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; }

}  // namespace

Result<Url> parse_url(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return vocira_core::Err(std::string("relative URL without a base"));
  Url url;
  url.scheme = lower(text.substr(0, sep));
  if (!valid_scheme(url.scheme)) return vocira_core::Err(std::string("invalid scheme"));
  std::string_view rest = text.substr(sep + 3);
  const auto path_start = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_start);
  std::string_view target = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  if (target.find('#') != std::string_view::npos) return vocira_core::Err(std::string("fragments are not allowed"));
  // The target goes into the request line as it stands, where a space or line break would end it
  // early.
  for (unsigned char c : target) {
    if (c <= 0x20 || c == 0x7F) return vocira_core::Err(std::string("invalid character in path"));
  }
  if (authority.find('@') != std::string_view::npos) return vocira_core::Err(std::string("user info is not allowed"));
  if (authority.empty()) return vocira_core::Err(std::string("empty host"));

  std::string_view port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return vocira_core::Err(std::string("invalid IPv6 address"));
    url.host = std::string(authority.substr(1, close - 1));
    // The parsed address is discarded; the call just validates the text, and host keeps it without
    // brackets.
    in6_addr addr{};
    if (inet_pton(AF_INET6, url.host.c_str(), &addr) != 1) return vocira_core::Err(std::string("invalid IPv6 address"));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return vocira_core::Err(std::string("invalid port number"));
      port = after.substr(1);
    }
  } else {
    // IPv6 needs brackets: a bare "::1" splits at its last colon, leaving ":" as the host, which
    // the character check rejects.
    const auto colon = authority.rfind(':');
    std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (host.empty()) return vocira_core::Err(std::string("empty host"));
    if (!std::all_of(host.begin(), host.end(), valid_host_char))
      return vocira_core::Err(std::string("invalid domain character"));
    url.host = lower(host);
  }
  // The second test catches "host:", a colon with no digits, which would otherwise fall back to
  // the default port.
  if (!port.empty() || authority.back() == ':') {
    // The length and digit checks run before std::stoul, so it cannot throw; 99999 passes them and
    // fails the range test.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoul(std::string(port)) > 65535)
      return vocira_core::Err(std::string("invalid port number"));
    url.port = std::string(port);
  } else {
    url.port = default_port(url.scheme);
  }
  url.target = target.empty() ? std::string("/") : std::string(target);
  return url;
}

// Judges the text alone and resolves no names, so another name that points to this machine does
// not count.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool plain_to_other_machine(const Url& url) {
  return (url.scheme == "http" || url.scheme == "ws") && !is_loopback_host(url.host);
}

vocira_core::Status check_token_transport(const Url& url) {
  if (url.secure()) return {};
  if (plain_to_other_machine(url))
    return vocira_core::Err("refusing to send the sign-in over plain " + url.scheme + " to " + url.host +
                            "; use https");
  if (url.scheme == "http" || url.scheme == "ws") return {};
  return vocira_core::Err("unsupported scheme " + url.scheme);
}

std::string trim_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

}  // namespace vocira_cloud
