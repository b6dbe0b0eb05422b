/*
 * Runs a live transcription over a WebSocket, with one thread and one io_context for each session.
 * connect opens the socket on that thread and waits for the outcome; afterwards the handle only
 * posts items, which a sender coroutine writes while a receiver coroutine turns incoming frames
 * into events and one final result. Since the coroutines share a single thread, the queue, the
 * coalescer and the socket need no lock. The final result crosses threads through a small slot
 * guarded by its own mutex, where receiver, time-out and destructor compete and the first one
 * wins.
 */
#include "vocira/cloud/stream.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "transport.hpp"
#include "vocira/cloud/protocol.hpp"
#include "vocira/cloud/url.hpp"
#include "vocira/core/log.hpp"
#include "vocira/core/pcm.hpp"

namespace vocira_cloud::stream {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using vocira_core::Err;
using vocira_core::stream::Failed;
using vocira_core::stream::FinishResult;
using vocira_core::stream::Partial;
using vocira_core::stream::Ready;
using vocira_core::stream::StreamResult;

namespace {

constexpr char kClosedEarly[] = "Vocira Cloud closed the connection before finishing.";
constexpr char kStoppedResponding[] = "Vocira Cloud stopped responding.";
constexpr char kTookTooLong[] = "Vocira Cloud took too long to answer.";
// Service frames are small; anything bigger is refused by the reader.
constexpr std::size_t kMaxIncomingMessage = 1024 * 1024;

struct Audio {
  std::vector<std::uint8_t> bytes;
};
// End flushes the pending audio and sends the end frame, leaving the socket open for the result.
// Abort closes the socket and leaves pending audio unsent.
struct End {};
struct Abort {};
using Outbound = std::variant<Audio, End, Abort>;

auto logger() { return vocira_core::log::logger("vocira_cloud::stream"); }

// Refuses control characters other than tab, because a line break in the token would end the
// authorization header early. The loop variable is unsigned so that bytes from 0x80 up are not
// taken for negative numbers and refused.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

// State shared by the handle, the two tasks and the session thread. The
// outbound queue and the socket are touched only on the session thread.
class Session : public std::enable_shared_from_this<Session> {
 public:
  using Completion = FinishOperation::Completion;

  explicit Session(std::shared_ptr<EventChannel> events) : events_(std::move(events)) {}
  // Runs when the last reference goes. A finish that is still waiting then gets its answer here
  // instead of waiting forever.
  virtual ~Session() { writer_gone(); }

  asio::io_context& io() { return io_; }

  // Any thread. Dropped once the sender task has ended.
  void enqueue(Outbound item) {
    // The lock makes the test and the post one step against run: an item is either posted before
    // io_done_ is set, and then drained by run, or dropped.
    std::lock_guard lock(post_mutex_);
    if (sender_ended_.load() || io_done_) return;
    // The posted handler holds a reference to the session that owns the queue it sits in, a cycle
    // that lasts until the handler has run or been drained.
    asio::post(io_, [self = shared_from_this(), item = std::move(item)]() mutable {
      self->on_outbound(std::move(item));
    });
  }

  // Runs the session until both tasks have ended; then drains what was
  // posted meanwhile so nothing keeps the session alive.
  void run() {
    // Returns once no coroutine, timer or posted handler is left.
    io_.run();
    {
      std::lock_guard lock(post_mutex_);
      io_done_ = true;
    }
    // After run has returned, the context counts as stopped and poll would do nothing without a
    // restart.
    io_.restart();
    io_.poll();
  }

  // Calls `done` once: with the receiver's result, or the time-out.
  void await_result(Completion done, std::chrono::milliseconds timeout) {
    // Three cases are settled under the lock: the result is already there, the session is gone, or
    // the callback is stored for later. The callback is called after unlocking, so it may call
    // back into the session.
    std::unique_lock lock(slot_mutex_);
    if (value_) {
      auto value = std::move(*value_);
      value_.reset();
      completed_ = true;
      lock.unlock();
      done(std::move(value));
      return;
    }
    if (writer_gone_) {
      completed_ = true;
      lock.unlock();
      done(Err(StreamError::service(kStoppedResponding)));
      return;
    }
    waiter_ = std::move(done);
    lock.unlock();
    // A weak reference, because a strong one inside a timer handler would make the session's own
    // io_context keep the session alive.
    std::weak_ptr<Session> weak = weak_from_this();
    asio::post(io_, [weak, timeout] {
      if (auto self = weak.lock()) {
        self->finish_timer_.expires_after(timeout);
        self->finish_timer_.async_wait([weak](boost::system::error_code ec) {
          if (auto session = weak.lock(); session && !ec) session->expire();
        });
      }
    });
  }

 protected:
  // Receiver side: the session's one result.
  void deliver(FinishResult result) {
    std::unique_lock lock(slot_mutex_);
    // Only the first result counts, so a read error that follows a time-out is dropped here.
    // Without a waiter the result is kept until await_result asks for it.
    if (completed_ || value_) return;
    if (!waiter_) {
      value_ = std::move(result);
      return;
    }
    auto done = std::move(waiter_);
    completed_ = true;
    lock.unlock();
    finish_timer_.cancel();
    done(std::move(result));
  }

  // Sends an event, parking the receiver while the channel is full.
  asio::awaitable<void> emit(vocira_core::stream::StreamEvent event) {
    auto executor = co_await asio::this_coro::executor;
    // This timer never fires by itself; it serves as a signal that cancelling sets off. While it
    // is pending it also keeps run from returning.
    asio::steady_timer wake(executor, asio::steady_timer::time_point::max());
    const bool queued = events_->send(std::move(event), [this, &wake] {
      // The callback comes on the reader's thread, so the cancel is posted to the session thread.
      // It cannot run before the wait below has begun, because this coroutine occupies that thread
      // until it suspends.
      asio::post(io_, [&wake] { wake.cancel(); });
    });
    // as_tuple turns the cancellation into a plain return value; without it the wake-up would be
    // thrown as an exception.
    if (!queued) co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  void close_events() { events_->close_sender(); }

  virtual void on_outbound(Outbound item) = 0;
  // Closes the socket at once (session thread).
  virtual void drop_connection() = 0;

  // Written on the session thread but read by enqueue on any thread, hence atomic.
  std::atomic<bool> sender_ended_{false};

 private:
  void writer_gone() {
    std::unique_lock lock(slot_mutex_);
    if (completed_ || !waiter_) {
      writer_gone_ = true;
      return;
    }
    auto done = std::move(waiter_);
    completed_ = true;
    lock.unlock();
    done(Err(StreamError::service(kStoppedResponding)));
  }

  // Runs on the session thread when the finish time-out fires. The result may have arrived just
  // before, in which case no waiter is left and nothing happens. Closing the socket makes the
  // pending read fail, which ends the receiver.
  void expire() {
    std::unique_lock lock(slot_mutex_);
    if (completed_ || !waiter_) return;
    auto done = std::move(waiter_);
    completed_ = true;
    lock.unlock();
    // The sender may have ended after the end frame; close the socket itself.
    drop_connection();
    done(Err(StreamError::network(kTookTooLong)));
  }

  // Declared before the timer, which is built on it and must be destroyed first.
  asio::io_context io_;
  std::shared_ptr<EventChannel> events_;
  asio::steady_timer finish_timer_{io_};

  std::mutex post_mutex_;
  bool io_done_ = false;

  // Guards the four members below. A result waits in value_ or a callback waits in waiter_, never
  // both; completed_ is set once they have met or the waiter has been given an error.
  std::mutex slot_mutex_;
  std::optional<FinishResult> value_;
  Completion waiter_;
  bool writer_gone_ = false;
  bool completed_ = false;
};

namespace {

// A refused upgrade with status 401 means the token was not accepted; another status, such as 403,
// and failures before the upgrade are reported as network errors.
StreamError connect_failure(const boost::system::error_code& ec, const websocket::response_type& response) {
  if (ec == websocket::error::upgrade_declined && response.result_int() == 401) return StreamError::not_signed_in();
  return StreamError::network("couldn't reach Vocira Cloud: " + ec.message());
}

// The session for one kind of socket. kTls selects at compile time whether a TLS handshake comes
// between the TCP connection and the WebSocket upgrade.
template <typename Ws, bool kTls>
class SocketSession final : public Session {
 public:
  // The extra arguments go to the stream's constructor after the io_context: the TLS context for a
  // TLS session, none for a plain one.
  template <typename... Args>
  SocketSession(std::shared_ptr<EventChannel> events, Args&&... args)
      : Session(std::move(events)), ws_(io(), std::forward<Args>(args)...) {}

  // Keeps the TLS context alive as long as the stream that uses it.
  void keep(std::shared_ptr<asio::ssl::context> context) { tls_context_ = std::move(context); }

  // Connects, upgrades and sends the start frame; then starts the receiver.
  asio::awaitable<std::optional<StreamError>> establish(Url url, std::string token, std::string start) {
    // Declared outside the try block because the handler needs the status the service answered
    // with.
    websocket::response_type response;
    try {
      co_await connect_layers(url);
      co_await handshake(url, token, response);
    } catch (const boost::system::system_error& e) {
      co_return connect_failure(e.code(), response);
    }
    logger()->debug("vocira cloud socket open status={}", response.result_int());
    try {
      ws_.text(true);
      // Written before connect returns a handle, so no audio can be queued yet and the start frame
      // is the first one out. Beast allows one write at a time.
      co_await ws_.async_write(asio::buffer(start), asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
      co_return StreamError::network(e.code().message());
    }
    // The receiver gets its own reference to the session and goes on after this coroutine has
    // ended.
    asio::co_spawn(io(), receive(std::static_pointer_cast<SocketSession>(shared_from_this())), asio::detached);
    co_return std::nullopt;
  }

 private:
  void on_outbound(Outbound item) override {
    if (sender_ended_) return;
    queue_.push_back(std::move(item));
    // A running sender picks up the new item by itself; a second one would start overlapping
    // writes on the socket.
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(io(), send(std::static_pointer_cast<SocketSession>(shared_from_this())), asio::detached);
  }

  // Closes the TCP socket below TLS and WebSocket, without either closing handshake, so it does
  // not wait for the other side.
  void drop_connection() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // The flag stops new items at enqueue and on_outbound, and clearing the queue ends the sender's
  // loop.
  void end_sender() {
    sender_ended_ = true;
    queue_.clear();
  }

  // The sender task: works through the queue in order.
  // `self` keeps the session alive while the task runs.
  asio::awaitable<void> send([[maybe_unused]] std::shared_ptr<SocketSession> self) {
    try {
      // The queue may grow while a write is suspended, so it is tested afresh for each item. The
      // task ends when the queue is empty, and on_outbound starts another for the next item.
      while (!queue_.empty()) {
        Outbound item = std::move(queue_.front());
        queue_.pop_front();
        if (auto* audio = std::get_if<Audio>(&item)) {
          const auto frames = coalescer_.add(audio->bytes);
          for (const auto& frame : frames) co_await write_binary(frame);
        } else if (std::holds_alternative<End>(item)) {
          // Audio waits in the coalescer until a frame overflows, so a short dictation goes out
          // here in one piece: 3 s of 16 kHz PCM16 is 96,000 bytes, well below the limit.
          if (coalescer_.pending_size() > 0) {
            const auto last = coalescer_.take_pending();
            co_await write_binary(last);
          }
          // Audio frames leave the stream in binary mode, so the mode is set back for the JSON
          // frame.
          ws_.text(true);
          const std::string end = protocol::end_frame();
          co_await ws_.async_write(asio::buffer(end), asio::use_awaitable);
          end_sender();
        } else {
          // Marked as ended before the close is awaited, so items posted meanwhile are dropped and
          // not written after the close frame.
          end_sender();
          co_await ws_.async_close(websocket::close_reason{}, asio::use_awaitable);
        }
      }
    } catch (const boost::system::system_error&) {
      // A failed send ends the task; the receiver or the finish time-out
      // reports how the session ended.
      end_sender();
    }
    // Reached after a failure as well as after an emptied queue.
    writing_ = false;
  }

  asio::awaitable<void> write_binary(const std::vector<std::uint8_t>& frame) {
    ws_.binary(true);
    // The buffer only points at the frame, so the caller must keep the vector alive until this
    // returns.
    co_await ws_.async_write(asio::buffer(frame), asio::use_awaitable);
  }

  // The receiver task: events and the result.
  asio::awaitable<void> receive([[maybe_unused]] std::shared_ptr<SocketSession> self) {
    // The next read starts only after the event of the last frame was accepted, which is how a
    // slow reader holds back the socket.
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, size] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      // A close frame, a plain end of the connection and a cut TLS stream mean the same here: the
      // service left before sending done or error, since both of those leave the loop.
      if (ec == websocket::error::closed || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
        deliver(Err(StreamError::service(kClosedEarly)));
        break;
      }
      if (ec) {
        deliver(Err(StreamError::network(ec.message())));
        break;
      }
      // Binary frames from the service are skipped.
      if (!ws_.got_text()) continue;
      const std::string text = beast::buffers_to_string(buffer.data());
      auto message = protocol::read_server_message(text);
      // An unreadable or unknown frame is logged and passed over, so it does not end the
      // dictation.
      if (!message) {
        logger()->warn("ignoring unknown frame from Vocira Cloud: {}", message.error());
        continue;
      }
      if (std::holds_alternative<protocol::Ready>(*message)) {
        // Named values, not temporaries, cross each co_await (gcc 12).
        StreamEvent event = Ready{};
        co_await emit(std::move(event));
      } else if (auto* delta = std::get_if<protocol::Delta>(&*message)) {
        StreamEvent event = Partial{std::move(delta->text)};
        co_await emit(std::move(event));
      } else if (auto* done = std::get_if<protocol::Done>(&*message)) {
        // The final text travels only through the result slot; no event is sent for it.
        deliver(StreamResult{std::move(done->text), done->words});
        break;
      } else if (auto* error = std::get_if<protocol::Error>(&*message)) {
        // The failure goes out twice, as an event and as the result. The event comes first, so
        // when the channel is full the result waits until the reader takes an event or closes.
        StreamError failure = protocol::stream_error(error->code, std::move(error->message));
        StreamEvent event = Failed{failure};
        co_await emit(std::move(event));
        deliver(Err(std::move(failure)));
        break;
      }
    }
    // Each way out of the loop comes here, so a reader waiting for events is released once the
    // queue is empty.
    close_events();
  }

  asio::awaitable<void> connect_layers(const Url& url) {
    if constexpr (kTls) {
      auto& tls = ws_.next_layer();
      // The server name and the check of the certificate against the host must both be in place
      // before the TLS handshake. A failure is thrown as a system_error, which establish turns
      // into a connection failure.
      if (!SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()))
        throw boost::system::system_error(asio::error::invalid_argument);
      tls.set_verify_callback(asio::ssl::host_name_verification(url.host));
      co_await transport::connect_tcp(beast::get_lowest_layer(ws_), url);
      co_await tls.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    } else {
      co_await transport::connect_tcp(beast::get_lowest_layer(ws_), url);
    }
  }

  asio::awaitable<void> handshake(const Url& url, const std::string& token, websocket::response_type& response) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    // The decorator is applied to the upgrade request, which carries the session token in its
    // authorization header.
    ws_.set_option(websocket::stream_base::decorator([token](websocket::request_type& request) {
      request.set(beast::http::field::user_agent, transport::kUserAgent);
      request.set(beast::http::field::authorization, "Bearer " + token);
    }));
    ws_.read_message_max(kMaxIncomingMessage);
    // The port is named only when it differs from the scheme's default, and an IPv6 host gets its
    // brackets back: "::1" with port "8080" gives "[::1]:8080", while a wss address on 443 gives
    // the bare host.
    const bool default_port = url.port == (url.secure() ? "443" : "80");
    std::string authority = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    if (!default_port) authority += ":" + url.port;
    co_await ws_.async_handshake(response, authority, url.target, asio::use_awaitable);
  }

  // Declared before the stream so that it is destroyed after it.
  std::shared_ptr<asio::ssl::context> tls_context_;
  Ws ws_;
  std::deque<Outbound> queue_;
  bool writing_ = false;
  protocol::FrameCoalescer coalescer_;
};

using PlainSession = SocketSession<websocket::stream<beast::tcp_stream>, false>;
using TlsSession = SocketSession<websocket::stream<beast::ssl_stream<beast::tcp_stream>>, true>;

// Each session runs on a thread of its own, which goes on closing the
// connection after the handle is gone. The program's end waits a moment for
// those threads: OpenSSL frees its state at exit, and a thread still in a
// TLS close would use it afterwards.
class SessionThreads {
 public:
  static SessionThreads& instance() {
    // Made on the first connection, after OpenSSL registered its clean-up at
    // exit, so that this wait runs before it. Never destroyed: a thread may
    // still signal it while the program ends.
    static SessionThreads* threads = [] {
      auto* created = new SessionThreads;
      std::atexit([] { instance().wait_at_exit(); });
      return created;
    }();
    return *threads;
  }

  void start(std::shared_ptr<Session> session) {
    {
      // Counted before the thread exists, so a program end right after this call still waits for
      // it.
      std::lock_guard lock(mutex_);
      ++running_;
    }
    std::thread([this, session = std::move(session)]() mutable {
      session->run();
      // This may be the last reference, and destroying the stream uses OpenSSL, so it must come
      // before the thread's OpenSSL state is freed.
      session.reset();
      OPENSSL_thread_stop();  // this thread's OpenSSL state, freed before the count says it ended
      {
        std::lock_guard lock(mutex_);
        --running_;
      }
      ended_.notify_all();
    }).detach();
  }

 private:
  void wait_at_exit() {
    std::unique_lock lock(mutex_);
    // The limit of two seconds keeps a close that hangs from holding up the program's end.
    ended_.wait_for(lock, std::chrono::seconds(2), [this] { return running_ == 0; });
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;
};

}  // namespace

VociraCloudStreamer::VociraCloudStreamer(std::string_view api_base, std::string token, ConnectionOptions options)
    : api_base_(trim_trailing_slashes(api_base)), token_(std::move(token)), options_(std::move(options)) {}

// Checks address, token and transport before a thread or socket is made, then opens the session
// and blocks until establish reports. Each failure closes the sending side of the channel, because
// no receiver exists to do it and a waiting reader would otherwise stay blocked.
vocira_core::Result<std::unique_ptr<VociraCloudHandle>, StreamError> VociraCloudStreamer::connect(
    std::string_view session_id, const std::optional<std::string>& language,
    std::shared_ptr<EventChannel> events) const {
  auto url = parse_url(protocol::realtime_url(api_base_));
  if (!url) {
    events->close_sender();
    return Err(StreamError::network("bad Vocira Cloud URL: " + url.error()));
  }
  // A token that cannot be put in a header is reported as not signed in, without contacting the
  // service.
  if (!valid_header_value(token_)) {
    events->close_sender();
    return Err(StreamError::not_signed_in());
  }
  if (auto allowed = check_token_transport(*url); !allowed) {
    events->close_sender();
    return Err(StreamError::network("couldn't reach Vocira Cloud: " + allowed.error()));
  }

  // The failure of opening, or nothing once the start frame is out.
  std::promise<std::optional<StreamError>> opened;
  auto outcome = opened.get_future();
  // Called on the session thread when establish ends. It refers to the local promise, which lasts
  // long enough because connect waits for the value below. establish handles system_error itself,
  // so the exception pointer covers whatever else was thrown.
  auto report = [&opened](std::exception_ptr failure, std::optional<StreamError> result) {
    opened.set_value(failure ? StreamError::network("couldn't reach Vocira Cloud: connection failed") : std::move(result));
  };
  const std::string start = protocol::start_frame(session_id, language);
  std::shared_ptr<Session> session;
  if (url->secure()) {
    auto tls = transport::make_tls_context(options_);
    if (!tls) {
      events->close_sender();
      return Err(StreamError::network("couldn't reach Vocira Cloud: " + tls.error()));
    }
    auto tls_session = std::make_shared<TlsSession>(events, **tls);
    // The stream only refers to the context, so the session takes shared ownership of it before
    // the connection starts.
    tls_session->keep(*tls);
    asio::co_spawn(tls_session->io(), tls_session->establish(*url, token_, start), report);
    session = tls_session;
  } else {
    auto plain_session = std::make_shared<PlainSession>(events);
    asio::co_spawn(plain_session->io(), plain_session->establish(*url, token_, start), report);
    session = plain_session;
  }
  // The coroutine must be spawned before the thread starts, or run would find no work and return
  // at once.
  SessionThreads::instance().start(session);
  if (auto failure = outcome.get()) {
    events->close_sender();
    return Err(std::move(*failure));
  }
  return std::make_unique<VociraCloudHandle>(std::move(session), std::string(session_id), options_.finish_timeout);
}

VociraCloudHandle::VociraCloudHandle(std::shared_ptr<Session> session, std::string session_id,
                                     std::chrono::milliseconds finish_timeout)
    : session_(std::move(session)), session_id_(std::move(session_id)), finish_timeout_(finish_timeout) {}

VociraCloudHandle::~VociraCloudHandle() {
  // finish and abort move the session out of the handle, so after either of them nothing is sent
  // here.
  if (session_) session_->enqueue(Abort{});
}

void VociraCloudHandle::push(std::span<const float> samples) {
  if (samples.empty() || !session_) return;
  // The samples are converted on the caller's thread, so the span need not outlive the call, and
  // nothing here waits for the network.
  session_->enqueue(Audio{vocira_core::audio::f32_to_pcm16le(samples)});
}

FinishOperation VociraCloudHandle::finish() && {
  auto session = std::move(session_);
  const auto timeout = finish_timeout_;
  // Nothing is sent until the operation runs. End then takes its place behind the audio already
  // queued, and the time-out counts from that moment. The captured reference keeps the session
  // alive after the handle is gone.
  return FinishOperation([session, timeout](FinishOperation::Completion done) {
    session->enqueue(End{});
    session->await_result(std::move(done), timeout);
  });
}

void VociraCloudHandle::abort() && {
  auto session = std::move(session_);
  // Needs a handle that was not finished or aborted before, as the pointer is used without a test.
  // Abort takes its turn behind items already queued.
  session->enqueue(Abort{});
}

}  // namespace vocira_cloud::stream
