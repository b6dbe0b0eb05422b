// Certificates are verified: a loopback service with a certificate of a test
// CA made at test time is reached only when that CA is trusted, over HTTPS
// and over WSS alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "temp_dir.hpp"
#include "vocira/cloud/account.hpp"
#include "vocira/cloud/stream.hpp"

namespace vocira_cloud {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

// A CA and a server certificate for localhost and 127.0.0.1, made with the
// openssl tool in a fresh folder.
class TestCa {
 public:
  // Runs three openssl steps that build on each other: the self-signed CA, the server's key and
  // signing request, then the CA's signature on that request. The && chain stops at the first
  // failure and leaves ok_ false, so the paths below name usable files only when ok() is true.
  explicit TestCa(const std::string& name) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it through -extfile. The client checks the host it dialled against these
    // names.
    std::ofstream(dir_ / "ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    const std::string d = dir_.string();
    // With -nodes the private keys are written unencrypted, so no command stops to ask for a
    // passphrase.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    ok_ = run("openssl req -x509" + key + " -keyout " + d + "/ca.key -out " + d + "/ca.pem -days 2 -subj /CN=" +
              name) &&
          run("openssl req" + key + " -keyout " + d + "/server.key -out " + d + "/server.csr -subj /CN=localhost") &&
          run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key" +
              " -CAcreateserial -out " + d + "/server.pem -days 2 -extfile " + d + "/ext");
  }
  bool ok() const { return ok_; }
  std::string ca() const { return (dir_ / "ca.pem").string(); }
  std::string cert() const { return (dir_ / "server.pem").string(); }
  std::string key() const { return (dir_ / "server.key").string(); }

 private:
  // A missing tool counts as a failure too, because the shell then exits with a non-zero status.
  static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  // Must stay declared before dir_, whose initialiser reads its path; members are initialised in
  // declaration order.
  vocira_test::TempDir temp_{"vocira-tls"};
  std::filesystem::path dir_ = temp_.path();
  bool ok_ = false;
};

// Answers each connection once over TLS: "/v1/me", or the realtime upgrade
// with "done" after the end frame.
class TlsService {
 public:
  // Port 0 lets the system pick a free port, which port() reads back. The acceptor already listens
  // when the constructor returns, so a client may connect at once. Loading the certificate or key
  // throws on failure, so check ca.ok() first.
  explicit TlsService(const TestCa& ca) : tls_(asio::ssl::context::tls_server), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    tls_.use_certificate_chain_file(ca.cert());
    tls_.use_private_key_file(ca.key(), asio::ssl::context::pem);
    // Started last, since the thread uses the TLS context, the acceptor and the stop flag.
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket socket(io_);
        beast::error_code ec;
        acceptor_.accept(socket, ec);
        // The flag is tested after accept returns, so the connection made by the destructor ends
        // the loop instead of being served.
        if (ec || stopping_) return;
        serve(std::move(socket));
      }
    });
  }
  // The blocking accept has to be woken by a real connection. The flag is set before connecting,
  // so the thread sees it when accept returns, and the join comes before the members it uses are
  // destroyed.
  ~TlsService() {
    stopping_ = true;
    beast::error_code ec;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  void serve(tcp::socket socket) {
    beast::ssl_stream<tcp::socket> stream(std::move(socket), tls_);
    beast::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;  // the client refused the certificate
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(stream, buffer, request, ec);
    if (ec) return;
    // The request is read as plain HTTP first, so one port serves both protocols. The upgrade is
    // then accepted from this parsed request, as its bytes have already left the stream.
    if (websocket::is_upgrade(request)) {
      websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(stream));
      ws.accept(request, ec);
      // Two client messages must arrive before the reply is sent; an error in the accept or in a
      // read ends the session without one.
      for (int frames = 0; !ec && frames < 2; ++frames) {
        beast::flat_buffer frame;
        ws.read(frame, ec);
      }
      if (ec) return;
      ws.text(true);
      ws.write(asio::buffer(std::string(R"({"type":"done","text":"over tls","words":2})")), ec);
      // Keeps the connection open after the reply until the client sends something or closes.
      // Beast answers a close frame inside read, so the closing handshake can finish.
      beast::flat_buffer rest;
      ws.read(rest, ec);
      return;
    }
    http::response<http::string_body> response(http::status::ok, 11);
    response.set(http::field::content_type, "application/json");
    response.body() = R"({"email":"tls@example.test"})";
    // Sets Content-Length from the body, so it must follow the assignment of the body.
    response.prepare_payload();
    http::write(stream, response, ec);
    stream.shutdown(ec);
  }

  asio::io_context io_;
  asio::ssl::context tls_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST(Tls, PeerIsVerifiedAgainstTheTrustedCa) {
  TestCa ca("VociraTestCA");
  TestCa other("AnotherCA");
  // Comes before the service is built, because its constructor loads the files made by openssl.
  if (!ca.ok() || !other.ok()) GTEST_SKIP() << "the openssl tool is not available";
  TlsService service(ca);
  const std::string base = "https://localhost:" + std::to_string(service.port());

  struct Case {
    std::optional<std::string> extra_ca;
    bool reaches;
  };
  // The second case shows that having some extra CA is not enough: it must be the one that signed
  // the server's certificate. All three cases share one service, whose loop goes on after a
  // refused handshake.
  for (const Case& c : {Case{ca.ca(), true}, Case{other.ca(), false}, Case{std::nullopt, false}}) {
    ConnectionOptions options;
    options.request_timeout = std::chrono::seconds(5);
    options.finish_timeout = std::chrono::seconds(5);
    options.extra_ca_file = c.extra_ca;
    const std::string label = c.extra_ca.value_or("system store only");

    auto client = AccountClient::create(base, options);
    ASSERT_TRUE(client) << label;
    auto account = client->me("tok");
    EXPECT_EQ(account.has_value(), c.reaches) << label;
    if (account) {
      EXPECT_EQ(account->email, "tls@example.test");
    } else {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      EXPECT_EQ(account.error().message().rfind("couldn't reach Vocira Cloud: ", 0), 0u) << label;
    }

    stream::VociraCloudStreamer streamer(base, "tok", options);
    auto handle = streamer.connect("00000000-0000-4000-8000-000000000000", std::nullopt,
                                   std::make_shared<stream::EventChannel>());
    // An assertion, not an expectation: past it, a missing handle can only mean an expected
    // refusal.
    ASSERT_EQ(handle.has_value(), c.reaches) << label;
    if (!handle) {
      EXPECT_EQ(handle.error().kind(), vocira_core::stream::StreamError::Kind::Network) << label;
      continue;
    }
    // The callback passes its result through the promise, and get blocks until it arrives. The
    // callback holds only a reference, so the promise has to outlive it.
    std::promise<vocira_core::stream::FinishResult> done;
    std::move(**handle).finish().start([&done](auto result) { done.set_value(std::move(result)); });
    auto result = done.get_future().get();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->text, "over tls");
  }
}

}  // namespace
}  // namespace vocira_cloud
