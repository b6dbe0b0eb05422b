// TLS set-up and the one-shot HTTP exchange behind the account client.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/verb.hpp>

#include "vocira/cloud/options.hpp"
#include "vocira/cloud/url.hpp"
#include "vocira/core/result.hpp"

namespace vocira_cloud::transport {

inline constexpr char kUserAgent[] = "vocira";
// Replies larger than this are refused rather than buffered.
inline constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

// A client context that verifies the peer against the system trust store
// (and the optional extra CA file).
Result<std::shared_ptr<boost::asio::ssl::context>> make_tls_context(const ConnectionOptions& options);

// Resolves and connects; throws boost::system::system_error.
boost::asio::awaitable<void> connect_tcp(boost::beast::tcp_stream& stream, const Url& url);

struct HttpReply {
  unsigned status = 0;
  std::string body;
};

struct HttpRequest {
  boost::beast::http::verb method = boost::beast::http::verb::get;
  std::string url;
  std::optional<std::string> bearer;
  std::optional<std::string> json_body;
};

// Sends the request and reads the reply within options.request_timeout.
// The error is the client's own text, without a prefix.
Result<HttpReply> perform(const HttpRequest& request, const ConnectionOptions& options);

// Runs the context until it has no work, or until the deadline passes
// (then false).
bool run_until(boost::asio::io_context& io, std::chrono::steady_clock::time_point deadline);

}  // namespace vocira_cloud::transport
