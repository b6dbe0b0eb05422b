// One live transcription session over the realtime WebSocket.
//
//   VociraCloudStreamer streamer(api_base, token);
//   auto events = std::make_shared<EventChannel>();
//   auto handle = streamer.connect(new_session_id(), language, events);
//   handle->push(samples) ...; std::move(*handle).finish().start(done);
//
// Each session runs on a thread of its own: a sender task that coalesces the
// queued audio into frames, and a receiver task that turns the service's
// frames into events and the final result.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vocira/cloud/events.hpp"
#include "vocira/cloud/options.hpp"
#include "vocira/core/result.hpp"
#include "vocira/core/stream.hpp"

namespace vocira_cloud::stream {

using vocira_core::stream::FinishOperation;
using vocira_core::stream::StreamError;
using vocira_core::stream::StreamHandle;

class Session;

// The StreamHandle of a cloud session. Dropping it without finish or abort
// acts like abort.
class VociraCloudHandle final : public StreamHandle {
 public:
  VociraCloudHandle(std::shared_ptr<Session> session, std::string session_id,
                    std::chrono::milliseconds finish_timeout);
  ~VociraCloudHandle() override;
  VociraCloudHandle(const VociraCloudHandle&) = delete;
  VociraCloudHandle& operator=(const VociraCloudHandle&) = delete;

  // The dictation this connection belongs to, so that a caller can refuse a
  // connection that completes after its dictation has ended.
  const std::string& session_id() const { return session_id_; }

  void push(std::span<const float> samples) override;
  FinishOperation finish() && override;
  void abort() && override;

 private:
  std::shared_ptr<Session> session_;
  std::string session_id_;
  std::chrono::milliseconds finish_timeout_;
};

class VociraCloudStreamer {
 public:
  // Removes every trailing "/" from the base.
  VociraCloudStreamer(std::string_view api_base, std::string token, ConnectionOptions options = {});

  const std::string& api_base() const { return api_base_; }

  // Opens the connection and sends the start frame; blocks until then. On
  // failure nothing is left running and the event channel is closed.
  vocira_core::Result<std::unique_ptr<VociraCloudHandle>, StreamError> connect(
      std::string_view session_id, const std::optional<std::string>& language,
      std::shared_ptr<EventChannel> events) const;

 private:
  std::string api_base_;
  std::string token_;
  ConnectionOptions options_;
};

}  // namespace vocira_cloud::stream
