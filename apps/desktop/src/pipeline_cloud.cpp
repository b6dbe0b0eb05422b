/*
 * Carries a cloud dictation from the microphone to its text. prepare_cloud_dictation registers a
 * fresh Link and chunk channel and returns the opener for the capture; start_cloud_stream then
 * starts a pump thread for the audio and a task that connects; finish_cloud_stream drains the
 * pump, finishes the stream and passes the text on. Preparing has to come first, because starting
 * does nothing without a registered receiver. The registry tells late tasks whether their Link is
 * still the newest, and the Link decides whether a connection may still be used. Tasks hold the
 * AppHandle by raw pointer, so it must outlive them.
 */
#include "vocira/desktop/pipeline_cloud.hpp"

#include <pthread.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "vocira/audio/channel.hpp"
#include "vocira/cloud/events.hpp"
#include "vocira/cloud/protocol.hpp"
#include "vocira/cloud/stream.hpp"
#include "vocira/cloud/url.hpp"
#include "vocira/core/unicode.hpp"
#include "vocira/desktop/account_session.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/pipeline_seams.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::pipeline {

using vocira_core::stream::StreamError;
using vocira_core::stream::StreamHandle;
using Chunk = std::vector<float>;

namespace {

// Eighteen characters, which run_pump cuts to "vocira-stream-p"; pthread_setname_np rejects a
// longer name instead of shortening it.
constexpr std::string_view kPumpThreadName = "vocira-stream-pump";

// Where one cloud dictation's connection lands. Its mutex is the lock the
// pump holds while it pushes.
class Link {
 public:
  explicit Link(std::string session_id) : session_id_(std::move(session_id)) {}
  const std::string& session_id() const { return session_id_; }

  // The connect task: keeps the handle while the dictation still wants it;
  // otherwise the handle is left with the caller.
  bool attach(std::unique_ptr<StreamHandle>& handle) {
    // The check and the store share one lock. Either end() runs first and the handle is refused
    // here, or it runs later and finds the handle to abort, so no connection slips between the
    // two.
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    handle_ = std::move(handle);
    return true;
  }
  // The handle for finishing; the dictation is over for its link.
  std::unique_ptr<StreamHandle> take() {
    // Marks the link ended even when no handle is stored, so a connection that comes up later is
    // refused by attach().
    std::lock_guard lock(mutex_);
    ended_ = true;
    return std::move(handle_);
  }
  // Ends the dictation's use of its stream; a stored handle is aborted.
  void end(bool failed) {
    // The handle is moved out under the lock but aborted after it is released, so a slow abort
    // does not hold up the pump or other users of the link.
    std::unique_ptr<StreamHandle> handle;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      // Once set, the failure stays set. A later end(false), such as the one from ~LinkedStream,
      // cannot erase it before finish_cloud_stream reads it.
      failed_ = failed_ || failed;
      handle = std::move(handle_);
    }
    if (handle) std::move(*handle).abort();
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  bool failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  // Pushes the pending chunks when a handle is stored; false otherwise.
  bool push(std::deque<Chunk>& pending) {
    std::lock_guard lock(mutex_);
    // No handle can mean not connected yet or already over; callers that need to know which must
    // ask ended(). The pending chunks are left untouched.
    if (!handle_) return false;
    for (const auto& chunk : pending) handle_->push(chunk);
    pending.clear();
    return true;
  }

 private:
  const std::string session_id_;
  std::mutex mutex_;
  std::unique_ptr<StreamHandle> handle_;
  bool ended_ = false;
  bool failed_ = false;
};

// What the state's stream slot holds for a cloud dictation: taking and
// aborting it (as every ending of a dictation does) ends the link.
class LinkedStream final : public StreamHandle {
 public:
  explicit LinkedStream(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  // Merely dropping the state's stream slot therefore ends the link and aborts a handle still
  // stored in it. Code that wants to finish the stream has to take the handle from the link first.
  ~LinkedStream() override { link_->end(false); }
  void push(std::span<const float> samples) override {
    std::deque<Chunk> one{Chunk(samples.begin(), samples.end())};
    (void)link_->push(one);
  }
  vocira_core::stream::FinishOperation finish() && override {
    // If the handle is already gone, the caller still gets an operation that completes, with a
    // service error, rather than one that hangs.
    if (auto handle = link_->take()) return std::move(*handle).finish();
    return vocira_core::stream::FinishOperation([](vocira_core::stream::FinishOperation::Completion done) {
      done(vocira_core::Err(StreamError::service("Vocira Cloud stopped responding.")));
    });
  }
  void abort() && override { link_->end(false); }

 private:
  std::shared_ptr<Link> link_;
};

struct CloudDictation {
  // Stays in the registry after start_cloud_stream has taken the receiver, so that later steps can
  // find the link.
  std::shared_ptr<Link> link;
  // Filled by prepare_cloud_dictation and emptied by start_cloud_stream, which makes each prepared
  // dictation startable once.
  std::optional<vocira_audio::Receiver<Chunk>> chunks;
};

// Guards the registry map only; what happens inside a Link is covered by that link's own mutex.
std::mutex registry_mutex;
std::map<const AppState*, CloudDictation> registry;
CloudSeams cloud_seams(const AppState& state) { return state.seams.cloud ? *state.seams.cloud : CloudSeams{}; }

std::shared_ptr<Link> current_link(const AppState& state) {
  // Returns a copy of the shared pointer, so the caller can use the link after this lock is gone,
  // even if a newer dictation replaces the entry.
  std::lock_guard lock(registry_mutex);
  auto found = registry.find(&state);
  return found == registry.end() ? nullptr : found->second.link;
}

// Tells whether a newer dictation has been prepared, not whether this one is still running: an
// ended link remains current until it is replaced.
bool is_current(const AppState& state, const std::shared_ptr<Link>& link) { return current_link(state) == link; }

[[noreturn]] void fatal(const char* message) {
  pipeline_log()->critical("{}", message);
  std::abort();
}

// Moves chunks from the capture channel to the link. Audio that arrives before the connection
// waits in order: with three chunks pending and the handle attached before the fourth arrives,
// that fourth pass pushes all four, oldest first.
void run_pump(std::shared_ptr<AppState> state, std::shared_ptr<Link> link, vocira_audio::Receiver<Chunk> chunks,
              std::chrono::milliseconds grace) {
  // Linux keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), std::string(kPumpThreadName).substr(0, 15).c_str());
  std::deque<Chunk> pending;
  while (auto chunk = chunks.recv()) {
    pending.push_back(std::move(*chunk));
    // A dictation that let go of its stream keeps no audio for it.
    if (!link->push(pending) && link->ended()) pending.clear();
  }
  if (pending.empty()) return;
  // The recording ended before the connection came up: wait a little for it.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // The push comes before the deadline check, so even a grace of zero gets one attempt. With the
  // 25 ms sleep, the wait can run slightly past the grace. Leaving the Transcribing phase or
  // ending the link stops it early.
  for (;;) {
    if (link->push(pending)) return;
    if (state->phase() != Phase::Transcribing || link->ended()) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

void relay_stream_events(AppHandle& app, const std::shared_ptr<AppState>& state, const std::shared_ptr<Link>& link,
                         const std::shared_ptr<vocira_cloud::stream::EventChannel>& events) {
  // Partials are pieces to append, while the UI event carries the whole text so far: "he" followed
  // by "llo" emits "he" and then "hello".
  std::string transcript;
  while (auto event = events->receive()) {
    if (std::holds_alternative<vocira_core::stream::Ready>(*event)) {
      pipeline_log()->debug("vocira cloud ready");
    } else if (auto* partial = std::get_if<vocira_core::stream::Partial>(&*event)) {
      transcript += partial->text;
      const auto phase = state->phase();
      if (is_current(*state, link) && (phase == Phase::Listening || phase == Phase::Transcribing)) {
        (void)events::emit_text(app, events::kPartial, transcript);
      }
    } else if (auto* failed = std::get_if<vocira_core::stream::Failed>(&*event)) {
      // After a stop the finish task reports the same error.
      if (is_current(*state, link) && !link->ended()) on_stream_error(app, state, failed->error);
      break;
    }
  }
  // Reached both when the channel runs out of events and after a failure has broken the loop.
  events->close_reader();
}

void sign_out_for_stream(AppHandle& app, const std::shared_ptr<AppState>& state) {
  (void)account::sign_out_locally(state);
  (void)events::emit_account(app, std::nullopt);
}

// The service refused the sign-in after the dictation had ended (a stop past
// the connect grace, or a cancel). The expired token goes all the same, or
// every later dictation fails the same way; the user reads why unless a newer
// dictation has begun.
void on_late_sign_in_refusal(AppHandle& app, const std::shared_ptr<AppState>& state,
                             const std::shared_ptr<Link>& link) {
  pipeline_log()->warn("vocira cloud refused the sign-in after the dictation ended");
  // Signing out does not depend on the link being current; only the message below does.
  sign_out_for_stream(app, state);
  if (is_current(*state, link)) fail(app, state, std::string(kSignedOut));
}

void connect_cloud_stream(AppHandle& app, const std::shared_ptr<AppState>& state, const std::shared_ptr<Link>& link,
                          std::string address, std::string token, std::optional<std::string> language) {
  auto events = std::make_shared<vocira_cloud::stream::EventChannel>();
  // Lives as long as the session's events do.
  std::thread([app = &app, state, link, events] { relay_stream_events(*app, state, link, events); }).detach();
  const vocira_cloud::stream::VociraCloudStreamer streamer(address, std::move(token),
                                                           account::seams(*state).connection);
  auto connected = streamer.connect(link->session_id(), language, events);
  if (!connected) {
    // A failure is reported as the dictation's own only while it still wants the stream. Otherwise
    // it is dropped, except for a refused sign-in, which affects later dictations too.
    if (is_current(*state, link) && !link->ended()) {
      on_stream_error(app, state, connected.error());
    } else if (connected.error().kind() == StreamError::Kind::NotSignedIn) {
      on_late_sign_in_refusal(app, state, link);
    }
    return;
  }
  std::unique_ptr<StreamHandle> handle = std::move(*connected);
  if (!link->attach(handle)) {
    // Its dictation was stopped, cancelled or replaced meanwhile.
    std::move(*handle).abort();
    return;
  }
  // The state's slot gets a wrapper, and the real handle stays in the link, where the pump pushes
  // to it under the link's mutex.
  state->put_stream(std::make_unique<LinkedStream>(link));
}

}  // namespace

bool refuses_cloud_address(std::string_view api_base) {
  // An address that does not parse yields false, so a true result means only that it is a plain
  // connection to another machine.
  auto url = vocira_cloud::parse_url(api_base);
  return url && vocira_cloud::plain_to_other_machine(*url);
}

CaptureOpener prepare_cloud_dictation(const std::shared_ptr<AppState>& state) {
  auto link = std::make_shared<Link>(vocira_cloud::new_session_id());
  auto [sender, receiver] = vocira_audio::make_channel<Chunk>();
  std::shared_ptr<Link> previous;
  {
    std::lock_guard lock(registry_mutex);
    auto& slot = registry[state.get()];
    // The old link is moved out here and ended below, after unlocking, since ending it may abort a
    // live stream.
    previous = std::move(slot.link);
    slot = CloudDictation{link, std::move(receiver)};
  }
  if (previous) previous->end(false);
  state->take_stream().reset();
  auto start_capture = cloud_seams(*state).start_capture;
  if (!start_capture) start_capture = start_streaming_recorder;
  return [start_capture, sender = std::move(sender)](std::optional<std::string> device) {
    return start_capture(std::move(device), sender);
  };
}

void start_cloud_stream(AppHandle& app, const std::shared_ptr<AppState>& state) {
  std::shared_ptr<Link> link;
  std::optional<vocira_audio::Receiver<Chunk>> chunks;
  {
    std::lock_guard lock(registry_mutex);
    auto found = registry.find(state.get());
    if (found == registry.end() || !found->second.chunks) return;
    link = found->second.link;
    chunks = std::move(found->second.chunks);
    // Moving from an optional leaves it engaged, so without this reset a second call would pass
    // the check above with a moved-from receiver.
    found->second.chunks.reset();
  }
  const auto settings = state->settings();
  const auto token = state->token();
  if (!token) {
    on_stream_error(app, state, StreamError::not_signed_in());
    return;
  }
  const auto language = vocira_cloud::protocol::start_language(settings.language);
  std::thread pump;
  try {
    pump = std::thread(run_pump, state, link, std::move(*chunks), cloud_seams(*state).connect_grace);
  } catch (const std::system_error&) {
    fatal("spawn stream pump");
  }
  // Destroying a joinable std::thread terminates the process, so an earlier pump is detached
  // before its place is taken.
  if (auto old = state->take_stream_pump()) old->detach();
  state->put_stream_pump(std::move(pump));
  seams().run_blocking([app = &app, state, link, address = settings.cloud_api_base_url(), token = *token, language] {
    connect_cloud_stream(*app, state, link, address, token, language);
  });
}

void finish_cloud_stream(AppHandle& app, const std::shared_ptr<AppState>& state, std::uint64_t audio_ms,
                         std::chrono::steady_clock::time_point processing_start) {
  // Looked up before the task is queued, so a dictation prepared in the meantime cannot be
  // finished by mistake.
  auto link = current_link(*state);
  seams().run_blocking([app = &app, state, link, audio_ms, processing_start] {
    // Every captured chunk is pushed before the stream is finished.
    if (auto pump = state->take_stream_pump()) pump->join();
    // The order matters on both sides. Taking the handle before the join would leave the pump
    // nothing to push to, and resetting the slot before the take would run ~LinkedStream, which
    // aborts the handle.
    std::unique_ptr<StreamHandle> handle = link ? link->take() : nullptr;
    state->take_stream().reset();
    if (!handle) {
      // A failure already ended this dictation with its own message.
      if (!link || !link->failed()) fail(*app, state, std::string(kNotConnectedYet));
      return;
    }
    std::move(*handle).finish().start([app, state, audio_ms, processing_start](auto result) {
      if (!result) {
        on_stream_error(*app, state, result.error());
        return;
      }
      seams().run_blocking([app, state, audio_ms, processing_start, text = std::move(result->text)] {
        cloud_output_job(*app, state, audio_ms, processing_start, text);
      });
    });
  });
}

void end_cloud_dictation(AppState& state) {
  // Passes false because a deliberate ending is no failure; finish_cloud_stream would stay silent
  // about a link marked as failed.
  if (auto link = current_link(state)) link->end(false);
}

// Tears the dictation down and then shows why. The capture is moved out under the recorder lock
// but destroyed outside it, and the pump is detached because joining could wait out its grace. The
// link is marked failed before the stream is aborted, so a finish task that finds no handle adds
// no second message.
void on_stream_error(AppHandle& app, const std::shared_ptr<AppState>& state, const StreamError& error) {
  pipeline_log()->error("vocira cloud stream failed: {}", error.display());
  std::unique_ptr<Capture> capture;
  {
    auto guard = state->recorder.lock.lock();
    capture = std::move(state->recorder.value);
  }
  capture.reset();
  if (auto pump = state->take_stream_pump()) pump->detach();
  if (auto link = current_link(*state)) link->end(true);
  if (auto stream = state->take_stream()) std::move(*stream).abort();
  if (error.kind() == StreamError::Kind::NotSignedIn) sign_out_for_stream(app, state);
  fail(app, state, stream_error_message(error));
}

std::string stream_error_message(const StreamError& error) {
  // Network has no text of its own here and falls to the connection message after the switch,
  // which also gives the function a return on every path.
  switch (error.kind()) {
    case StreamError::Kind::NotSignedIn:
      return std::string(kSignedOut);
    case StreamError::Kind::TooLong:
      return "That recording was too long. Try again in shorter bursts.";
    case StreamError::Kind::Service:
      return "Vocira Cloud: " + error.message();
    case StreamError::Kind::Network:
      break;
  }
  return "Couldn't reach Vocira Cloud. Check your connection.";
}

std::string cloud_error_message(const vocira_cloud::CloudError& error) {
  switch (error.kind()) {
    case vocira_cloud::CloudError::Kind::NotSignedIn:
      return std::string(kSignedOut);
    case vocira_cloud::CloudError::Kind::Service:
      return "Vocira Cloud: " + error.message();
    case vocira_cloud::CloudError::Kind::Network:
      break;
  }
  return "Couldn't reach Vocira Cloud. Check your connection.";
}

void cloud_output_job(AppHandle& app, const std::shared_ptr<AppState>& state, std::uint64_t audio_ms,
                      std::chrono::steady_clock::time_point processing_start, const std::string& text) {
  // The engine id passed here is what the history item records as its engine.
  output(app, state, audio_ms, processing_start, text, std::string(kCloudEngineId));
}

}  // namespace vocira_desktop_lib::pipeline
