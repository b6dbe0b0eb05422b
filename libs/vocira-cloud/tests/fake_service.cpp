/*
 * Runs a small HTTP and WebSocket server on loopback for tests. One thread accepts connections and
 * gives each its own thread in serve(), which reads a single request, records it, and then either
 * answers it through the HTTP handler or upgrades it and runs the realtime script. The test thread
 * and the connection threads share the settings and the request log under mutex_. Settings are
 * copied when a connection starts, so a test has to make them before its client connects.
 */
#include "fake_service.hpp"

#include <chrono>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vocira_cloud::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

ClientFrame RealtimePeer::read() {
  beast::flat_buffer buffer;
  beast::error_code ec;
  ws_.read(buffer, ec);
  if (ec) return {ClientFrame::Kind::Closed, {}};
  return {ws_.got_text() ? ClientFrame::Kind::Text : ClientFrame::Kind::Binary,
          beast::buffers_to_string(buffer.data())};
}

void RealtimePeer::send_text(const std::string& text) {
  beast::error_code ec;
  ws_.text(true);
  // A write error is dropped, so a script learns that the client has gone only from read()
  // returning Closed.
  ws_.write(asio::buffer(text), ec);
}

void RealtimePeer::close() {
  beast::error_code ec;
  ws_.close(websocket::close_code::normal, ec);
}

// Port 0 lets the system pick a free port, so several services can run side by side; the chosen
// one is read back below.
FakeService::FakeService() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  accept_thread_ = std::thread([this] {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      // The flag is checked after accept returns because the destructor's own wake-up connection
      // makes accept succeed.
      if (stopping_ || ec) return;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  });
}

FakeService::~FakeService() {
  // The flag has to be set before the wake-up connection. In the other order the loop could take
  // that connection for a client and block in accept again, and the join below would hang.
  stopping_ = true;
  {
    beast::error_code ec;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
  }
  accept_thread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // The threads are moved out so that they are joined without the lock: serve() takes mutex_
    // itself and would deadlock with a join that held it.
    connections.swap(connections_);
  }
  // Waits for running scripts to return, so a client that a script is still reading from must
  // disconnect first.
  for (auto& t : connections) t.join();
}

std::string FakeService::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeService::on_http(HttpHandler handler) {
  std::lock_guard lock(mutex_);
  http_ = std::move(handler);
}

void FakeService::on_realtime(RealtimeScript script) {
  std::lock_guard lock(mutex_);
  realtime_ = std::move(script);
}

void FakeService::refuse_upgrade(unsigned status) {
  std::lock_guard lock(mutex_);
  refuse_status_ = status;
}

void FakeService::go_silent() {
  std::lock_guard lock(mutex_);
  silent_ = true;
}

void FakeService::delay_upgrades(std::vector<std::chrono::milliseconds> delays) {
  std::lock_guard lock(mutex_);
  upgrade_delays_.assign(delays.begin(), delays.end());
}

std::vector<HttpExchange> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeService::serve(tcp::socket socket) {
  if (stopping_) return;
  HttpHandler handler;
  RealtimeScript script;
  unsigned refuse = 0;
  bool silent = false;
  {
    // Works on copies so that handlers and scripts run without the lock and may take as long as
    // they like.
    std::lock_guard lock(mutex_);
    handler = http_;
    script = realtime_;
    refuse = refuse_status_;
    silent = silent_;
  }
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  beast::error_code ec;
  if (silent) {
    // Hold the connection without answering until the client gives up.
    char byte;
    while (socket.read_some(asio::buffer(&byte, 1), ec) > 0 && !ec) {
    }
    return;
  }
  http::read(socket, buffer, request, ec);
  if (ec) return;
  HttpExchange exchange{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
  for (const auto& field : request) {
    std::string name(field.name_string());
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    exchange.headers[name] = std::string(field.value());
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded before any answer, so refused upgrades show up in requests() too.
    requests_.push_back(exchange);
  }
  if (websocket::is_upgrade(request)) {
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(mutex_);
      // Each upgrade uses up one entry: with delays of 100 ms and 0 ms the first waits 100 ms, the
      // second not at all, and later ones find the queue empty and go straight on. The sleep is
      // outside the lock so other connections aren't held up.
      if (!upgrade_delays_.empty()) {
        delay = upgrade_delays_.front();
        upgrade_delays_.pop_front();
      }
    }
    std::this_thread::sleep_for(delay);
    // A status set by refuse_upgrade wins over the script; without either, the upgrade gets 404.
    if (refuse != 0 || !script) {
      http::response<http::string_body> answer(static_cast<http::status>(refuse ? refuse : 404), 11);
      answer.body() = R"({"code":"unauthorized"})";
      answer.prepare_payload();
      http::write(socket, answer, ec);
      return;
    }
    websocket::stream<tcp::socket> ws(std::move(socket));
    // The upgrade request was already consumed by http::read, so it is passed in here instead of
    // being read from the socket again.
    ws.accept(request, ec);
    if (ec) return;
    RealtimePeer peer(ws);
    script(exchange, peer);
    return;
  }
  HttpAnswer answer = handler ? handler(exchange) : HttpAnswer{404, "", "text/plain"};
  http::response<http::string_body> response(static_cast<http::status>(answer.status), 11);
  response.set(http::field::content_type, answer.content_type);
  response.body() = answer.body;
  response.prepare_payload();
  http::write(socket, response, ec);
}

}  // namespace vocira_cloud::testing
