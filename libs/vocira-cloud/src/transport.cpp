/*
 * Performs one blocking HTTP exchange per call, each on its own io_context and connection. perform
 * validates the address, builds the message and spawns send, which connects in plain TCP or TLS
 * and hands the stream to round_trip. Errors inside the coroutines travel as exceptions until the
 * completion handler in perform turns them into a Result. run_until drives the context and applies
 * the deadline.
 */
#include "transport.hpp"

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace vocira_cloud::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using vocira_core::Err;

Result<std::shared_ptr<asio::ssl::context>> make_tls_context(const ConnectionOptions& options) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);
  if (ec) return Err("cannot read the system trust store: " + ec.message());
  if (options.extra_ca_file) {
    // Adds to the system roots loaded above rather than replacing them, so public certificates
    // still verify.
    context->load_verify_file(*options.extra_ca_file, ec);
    if (ec) return Err("cannot read " + *options.extra_ca_file + ": " + ec.message());
  }
  // Covers the certificate chain; the match against the host name is set per stream in send.
  context->set_verify_mode(asio::ssl::verify_peer);
  return context;
}

asio::awaitable<void> connect_tcp(beast::tcp_stream& stream, const Url& url) {
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto endpoints = co_await resolver.async_resolve(url.host, url.port, asio::use_awaitable);
  // Tries the resolved endpoints in turn until one accepts, and throws if none does.
  co_await stream.async_connect(endpoints, asio::use_awaitable);
}

bool run_until(asio::io_context& io, std::chrono::steady_clock::time_point deadline) {
  while (!io.stopped()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // The wait is recomputed on each pass, so many small handlers cannot stretch the total: with
    // 300 ms allowed and 120 ms gone, the next wait is at most 180 ms.
    io.run_one_for(deadline - now);
  }
  return true;
}

namespace {

template <typename Stream>
asio::awaitable<HttpReply> round_trip(Stream& stream, const http::request<http::string_body>& request) {
  co_await http::async_write(stream, request, asio::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Must be set before the read; a larger body makes async_read throw.
  parser.body_limit(kMaxReplyBytes);
  co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
  auto& response = parser.get();
  co_return HttpReply{response.result_int(), std::move(response.body())};
}

// Holds url by reference, so the caller must keep it alive until the coroutine ends; request and
// tls live in the coroutine's own frame.
asio::awaitable<HttpReply> send(const Url& url, http::request<http::string_body> request,
                                std::shared_ptr<asio::ssl::context> tls) {
  auto executor = co_await asio::this_coro::executor;
  if (!url.secure()) {
    beast::tcp_stream stream(executor);
    co_await connect_tcp(stream, url);
    co_return co_await round_trip(stream, request);
  }
  beast::ssl_stream<beast::tcp_stream> stream(executor, *tls);
  // The server name has to be set before the handshake, as it goes out in the first TLS message.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()))
    throw boost::system::system_error(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
  // Without this, a valid certificate issued for some other host would pass.
  stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
  co_await connect_tcp(beast::get_lowest_layer(stream), url);
  co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  co_return co_await round_trip(stream, request);
}

}  // namespace

Result<HttpReply> perform(const HttpRequest& request, const ConnectionOptions& options) {
  // Taken first, so parsing and loading the trust store count against the timeout.
  const auto deadline = std::chrono::steady_clock::now() + options.request_timeout;
  auto url = parse_url(request.url);
  if (!url) return Err("invalid address " + request.url + ": " + url.error());
  // Applies with or without a bearer token.
  if (auto allowed = check_token_transport(*url); !allowed) return Err(allowed.error());
  std::shared_ptr<asio::ssl::context> tls;
  if (url->secure()) {
    auto context = make_tls_context(options);
    if (!context) return Err(context.error());
    tls = *context;
  }

  http::request<http::string_body> message(request.method, url->target, 11);
  // The Host header leaves out a default port and brackets IPv6: "::1" on port 8080 gives
  // "[::1]:8080".
  const bool default_port = url->port == (url->secure() ? "443" : "80");
  const std::string host = url->host.find(':') != std::string::npos ? "[" + url->host + "]" : url->host;
  message.set(http::field::host, default_port ? host : host + ":" + url->port);
  message.set(http::field::user_agent, kUserAgent);
  message.set(http::field::connection, "close");
  if (request.bearer) message.set(http::field::authorization, "Bearer " + *request.bearer);
  if (request.json_body) {
    message.set(http::field::content_type, "application/json");
    message.body() = *request.json_body;
  }
  // Derives Content-Length from the body, so it must come after the body is set.
  message.prepare_payload();

  asio::io_context io;
  std::optional<Result<HttpReply>> outcome;
  // The handler runs on this thread inside run_until, so outcome needs no lock.
  asio::co_spawn(io, send(*url, std::move(message), tls),
                 [&](std::exception_ptr failure, HttpReply reply) {
                   if (!failure) {
                     outcome.emplace(std::move(reply));
                     return;
                   }
                   try {
                     std::rethrow_exception(failure);
                   } catch (const boost::system::system_error& e) {
                     outcome.emplace(Err(e.code().message()));
                   } catch (const std::exception& e) {
                     outcome.emplace(Err(std::string(e.what())));
                   }
                 });
  if (!run_until(io, deadline) || !outcome) return Err(std::string("operation timed out"));
  return std::move(*outcome);
}

}  // namespace vocira_cloud::transport
