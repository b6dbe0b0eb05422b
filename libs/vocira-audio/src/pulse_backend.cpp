// The sound server through libpulse's threaded main loop. Every query opens a
// short connection of its own; a stream keeps its connection while it lives.
#include <pulse/pulseaudio.h>

#include <cstring>
#include <string>

#include "vocira/audio/backend.hpp"

namespace vocira_audio {
namespace {

using vocira_core::Err;
using vocira_core::Result;
using vocira_core::Status;

// Live buffers of about 20 ms keep the level meter and the live stream smooth.
constexpr pa_usec_t kFragmentUsec = 20'000;

// Owns one server connection and the thread that runs its main loop. Once that thread has started,
// calls on the context need the loop's lock, and the callbacks run on the loop thread with the
// lock already held.
class Connection {
 public:
  // Returns only when the context is ready. Each early return destroys conn, whose destructor
  // undoes as much as was set up, going by the null pointers and started_.
  static Result<std::unique_ptr<Connection>> open() {
    auto conn = std::unique_ptr<Connection>(new Connection());
    conn->loop_ = pa_threaded_mainloop_new();
    if (!conn->loop_) return Err(std::string("could not create the sound server main loop"));
    conn->context_ = pa_context_new(pa_threaded_mainloop_get_api(conn->loop_), "Vocira");
    if (!conn->context_) return Err(std::string("could not create the sound server context"));
    // Set before connecting, so no state change can pass without a signal. The loop thread does
    // not run yet, so no lock is needed.
    pa_context_set_state_callback(conn->context_, &Connection::on_state, conn->loop_);
    if (pa_context_connect(conn->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return Err(conn->error_text("could not connect to the sound server"));
    }
    if (pa_threaded_mainloop_start(conn->loop_) < 0) return Err(std::string("could not start the sound server main loop"));
    conn->started_ = true;
    // Declared after conn, so an error return unlocks before conn is destroyed. The destructor
    // stops the loop thread, which could not finish while this thread held the lock.
    Lock lock(conn->loop_);
    for (;;) {
      const auto state = pa_context_get_state(conn->context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return Err(conn->error_text("could not connect to the sound server"));
      // The wait gives up the lock while it sleeps and may wake for any signal, hence the state is
      // read again each time round.
      pa_threaded_mainloop_wait(conn->loop_);
    }
    return conn;
  }

  // The context is taken down under the lock, but the lock must be released before the stop, which
  // waits for the loop thread to end. The loop is freed last because the context uses its API.
  ~Connection() {
    if (started_) pa_threaded_mainloop_lock(loop_);
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (started_) {
      pa_threaded_mainloop_unlock(loop_);
      pa_threaded_mainloop_stop(loop_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  // Holds the loop's lock for a scope. It must not be taken inside a callback, since libpulse
  // refuses locking from the loop thread; objects that lock in their destructor must not be
  // destroyed there either.
  struct Lock {
    explicit Lock(pa_threaded_mainloop* loop) : loop(loop) { pa_threaded_mainloop_lock(loop); }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
  };

  // Waits, with the loop locked, until the operation has run.
  bool wait(pa_operation* op) {
    // A null operation means the request could not be issued. True means only that it is no longer
    // running, perhaps because it was cancelled, so callers also check what their callback stored.
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
    return true;
  }

  std::string error_text(const std::string& what) const {
    return what + ": " + pa_strerror(pa_context_errno(context_));
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

 private:
  Connection() = default;
  static void on_state(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

// Filled on the loop thread while the caller sleeps in wait(), so it may live on the caller's
// stack. devices and specs grow together: the same index means the same source.
struct SourceQuery {
  pa_threaded_mainloop* loop;
  std::vector<InputDevice> devices;
  std::vector<pa_sample_spec> specs;
  bool failed = false;
};

// Called once per source with eol at 0, then once more with a positive eol at the end of the list
// or a negative one on failure. Only that last call wakes the waiting thread.
void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* query = static_cast<SourceQuery*>(userdata);
  if (eol < 0) query->failed = true;
  if (eol != 0 || !info) {
    pa_threaded_mainloop_signal(query->loop, 0);
    return;
  }
  InputDevice device;
  // The server's own name is the key for later lookups and for connecting, while the readable
  // description becomes the name that users see and choose by.
  device.id = info->name ? info->name : "";
  if (info->description) device.name = info->description;
  // A source that monitors a sink records what is being played, so it is listed but marked as
  // unable to capture.
  device.can_capture = info->monitor_of_sink == PA_INVALID_INDEX;
  query->devices.push_back(std::move(device));
  query->specs.push_back(info->sample_spec);
}

// The format we ask the server for, and how the recorder names it. The server
// converts byte order, 24-bit and companded samples losslessly.
struct FormatChoice {
  pa_sample_format_t request;
  SampleFormat format;
};

// Picks a native-endian format wide enough for the source: 24-bit samples are asked for as 32-bit,
// and A-law or mu-law as 16-bit. U8 stays U8, which the recorder then refuses by name.
FormatChoice choose_format(pa_sample_format_t native) {
  switch (native) {
    case PA_SAMPLE_U8: return {PA_SAMPLE_U8, SampleFormat::U8};
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return {PA_SAMPLE_S16NE, SampleFormat::I16};
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return {PA_SAMPLE_S32NE, SampleFormat::I32};
    default: return {PA_SAMPLE_FLOAT32NE, SampleFormat::F32};
  }
}

// Gives back the request that belongs to each of the formats choose_format can name. The two must
// agree, because the capture code reads the bytes by config.format alone.
pa_sample_format_t request_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::U8: return PA_SAMPLE_U8;
    default: return PA_SAMPLE_FLOAT32NE;
  }
}

// One recording stream on its own connection. connect() comes first and leaves the stream paused,
// play() starts the data, and destruction ends both the stream and the connection.
class PulseStream : public InputStream {
 public:
  PulseStream(std::unique_ptr<Connection> conn, DataCallback on_data, ErrorCallback on_error)
      : conn_(std::move(conn)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  // Clearing the callbacks under the lock means none is running and none can start afterwards, so
  // the caller may use what on_data_ filled. conn_ is destroyed after this body, when the lock is
  // free again.
  ~PulseStream() override {
    Connection::Lock lock(conn_->loop());
    if (stream_) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    pa_context_set_state_callback(conn_->context(), nullptr, nullptr);
  }

  Status connect(const std::string& source, const StreamConfig& config) {
    Connection::Lock lock(conn_->loop());
    // The recorder has limited channels to 32 by now, so the narrowing cast loses nothing.
    pa_sample_spec spec{request_format(config.format), config.sample_rate,
                        static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec)) return Err(std::string("the sound server refuses this sample format"));
    pa_channel_map map;
    // Channel counts with no standard layout make this return null; the extended form then fills
    // the rest with auxiliary channels.
    if (!pa_channel_map_init_auto(&map, config.channels, PA_CHANNEL_MAP_DEFAULT)) {
      pa_channel_map_init_extend(&map, config.channels, PA_CHANNEL_MAP_DEFAULT);
    }
    stream_ = pa_stream_new(conn_->context(), "Vocira capture", &spec, &map);
    if (!stream_) return Err(conn_->error_text("could not create the input stream"));
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    // This replaces the connection's own state callback, so on_context_state has to signal the
    // loop too, or a wait would sleep through a lost connection.
    pa_context_set_state_callback(conn_->context(), &PulseStream::on_context_state, this);
    pa_buffer_attr attr;
    // All bits set is the value by which libpulse fields ask for the server's default; only
    // fragsize is then chosen.
    std::memset(&attr, 0xff, sizeof attr);
    // For 48 kHz stereo in 16 bits, 20 ms is 960 frames of 4 bytes, or 3840 bytes.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // Starting corked holds the data back until play(). The stream is also tied to its source, so
    // the server does not move it to another microphone during a recording.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
      return Err(conn_->error_text("could not open the input stream"));
    }
    for (;;) {
      const auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return Err(conn_->error_text("could not open the input stream"));
      pa_threaded_mainloop_wait(conn_->loop());
    }
    // Up to here a failure is returned by connect(); from now on the state callbacks report it
    // through on_error_.
    ready_ = true;
    return {};
  }

  // done and success may live on this stack because wait() returns only once the operation is
  // over. If it is cancelled, success stays 0 and the start counts as failed.
  Status play() override {
    Connection::Lock lock(conn_->loop());
    int success = 0;
    struct Done {
      pa_threaded_mainloop* loop;
      int* success;
    } done{conn_->loop(), &success};
    auto* op = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int ok, void* userdata) {
          auto* d = static_cast<Done*>(userdata);
          *d->success = ok;
          pa_threaded_mainloop_signal(d->loop, 0);
        },
        &done);
    if (!conn_->wait(op) || !success) return Err(conn_->error_text("could not start the input stream"));
    return {};
  }

 private:
  // Runs on the loop thread. The bytes belong to libpulse until the drop, so on_data_ must be done
  // with them when it returns. An empty buffer must not be dropped, but a hole, which has a length
  // and no data, must be, or the loop would meet it again for ever.
  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      if (data) self->on_data_(std::span(static_cast<const std::byte*>(data), bytes));  // a hole has no data
      pa_stream_drop(stream);
    }
  }

  static void on_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    if (self->ready_ && pa_stream_get_state(stream) == PA_STREAM_FAILED) self->report_failure();
    pa_threaded_mainloop_signal(self->conn_->loop(), 0);
  }

  static void on_context_state(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    if (self->ready_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) self->report_failure();
    pa_threaded_mainloop_signal(self->conn_->loop(), 0);
  }

  // A lost connection can fail both the context and the stream, yet the owner is told once. Both
  // callbacks run on the loop thread, so the flag needs no lock of its own.
  void report_failure() {
    if (failure_reported_) return;
    failure_reported_ = true;
    on_error_(pa_strerror(pa_context_errno(conn_->context())));
  }

  std::unique_ptr<Connection> conn_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
  bool failure_reported_ = false;
};

class PulseBackend : public AudioBackend {
 public:
  Result<std::vector<InputDevice>> devices() override {
    auto conn = Connection::open();
    if (!conn) return Err(std::move(conn).error());
    auto& c = **conn;
    Connection::Lock lock(c.loop());
    SourceQuery query{c.loop(), {}, {}};
    if (!c.wait(pa_context_get_source_info_list(c.context(), &on_source, &query)) || query.failed) {
      return Err(c.error_text("could not list the input devices"));
    }
    return std::move(query.devices);
  }

  Result<InputDevice> default_input_device() override {
    auto found = find_default();
    if (!found) return Err(std::move(found).error());
    return std::move(found->device);
  }

  // Asks the server for the source again by its id. Rate and channel count are kept as the source
  // has them; only the sample format may change.
  Result<StreamConfig> default_input_config(const InputDevice& device) override {
    auto found = find_source(device.id);
    if (!found) return Err(std::move(found).error());
    const auto choice = choose_format(found->spec.format);
    return StreamConfig{found->spec.channels, found->spec.rate, choice.format};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device, const StreamConfig& config,
                                                          DataCallback on_data, ErrorCallback on_error) override {
    auto conn = Connection::open();
    if (!conn) return Err(std::move(conn).error());
    auto stream = std::make_unique<PulseStream>(std::move(*conn), std::move(on_data), std::move(on_error));
    // On failure the stream is destroyed here, which also closes the connection it took over.
    if (auto connected = stream->connect(device.id, config); !connected) return Err(std::move(connected).error());
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  struct Source {
    InputDevice device;
    pa_sample_spec spec;
  };

  // A name the server does not know arrives as a negative eol, so it ends in the same error as a
  // failed request.
  static Result<Source> find_source(const std::string& name) {
    auto conn = Connection::open();
    if (!conn) return Err(std::move(conn).error());
    auto& c = **conn;
    Connection::Lock lock(c.loop());
    SourceQuery query{c.loop(), {}, {}};
    if (!c.wait(pa_context_get_source_info_by_name(c.context(), name.c_str(), &on_source, &query)) ||
        query.failed || query.devices.empty()) {
      return Err(c.error_text("could not read the input device"));
    }
    return Source{std::move(query.devices.front()), query.specs.front()};
  }

  static Result<Source> find_default() {
    // The inner scope closes the first connection before find_source opens another. The name stays
    // empty when the server gives no information or has no default source.
    std::string name;
    {
      auto conn = Connection::open();
      if (!conn) return Err(std::move(conn).error());
      auto& c = **conn;
      Connection::Lock lock(c.loop());
      struct Query {
        pa_threaded_mainloop* loop;
        std::string* name;
      } query{c.loop(), &name};
      auto* op = pa_context_get_server_info(
          c.context(),
          [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* q = static_cast<Query*>(userdata);
            if (info && info->default_source_name) *q->name = info->default_source_name;
            pa_threaded_mainloop_signal(q->loop, 0);
          },
          &query);
      if (!c.wait(op)) return Err(c.error_text("could not ask the sound server"));
    }
    if (name.empty()) return Err(std::string("the sound server has no default input device"));
    return find_source(name);
  }
};

}  // namespace

std::shared_ptr<AudioBackend> pulse_backend() { return std::make_shared<PulseBackend>(); }

}  // namespace vocira_audio
