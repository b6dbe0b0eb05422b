// A scriptable stand-in for the cloud service on a loopback port: HTTP
// routes answered by a handler, and the realtime WebSocket driven by a script.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>

namespace vocira_cloud::testing {

struct HttpExchange {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

struct HttpAnswer {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
};

struct ClientFrame {
  enum class Kind { Text, Binary, Closed } kind = Kind::Closed;
  std::string data;
};

class RealtimePeer {
 public:
  explicit RealtimePeer(boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws) : ws_(ws) {}
  // The next frame from the client; Closed on a close frame or a lost socket.
  ClientFrame read();
  void send_text(const std::string& text);
  void close();

 private:
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws_;
};

class FakeService {
 public:
  using HttpHandler = std::function<HttpAnswer(const HttpExchange&)>;
  // Gets the upgrade request; runs the session.
  using RealtimeScript = std::function<void(const HttpExchange&, RealtimePeer&)>;

  FakeService();
  ~FakeService();

  // "http://127.0.0.1:<port>"
  std::string base() const;
  unsigned short port() const { return port_; }

  void on_http(HttpHandler handler);
  void on_realtime(RealtimeScript script);
  // Answers the upgrade with this status instead of accepting it.
  void refuse_upgrade(unsigned status);
  // Accepts connections but never answers anything.
  void go_silent();
  // The next upgrades wait this long each, in order, before they are
  // accepted (a slow connection).
  void delay_upgrades(std::vector<std::chrono::milliseconds> delays);

  std::vector<HttpExchange> requests() const;

 private:
  void serve(boost::asio::ip::tcp::socket socket);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<HttpExchange> requests_;
  HttpHandler http_;
  RealtimeScript realtime_;
  unsigned refuse_status_ = 0;
  bool silent_ = false;
  std::deque<std::chrono::milliseconds> upgrade_delays_;
};

}  // namespace vocira_cloud::testing
