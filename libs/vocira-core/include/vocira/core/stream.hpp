// One live cloud transcription session, as the dictation pipeline drives it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "vocira/core/result.hpp"

namespace vocira_core::stream {

// The final result of a session.
struct StreamResult {
  std::string text;
  std::uint32_t words = 0;  // as the service counted them
  bool operator==(const StreamResult&) const = default;
};

// Why a session failed. Copyable: it travels as an event and as the result.
class StreamError {
 public:
  enum class Kind { NotSignedIn, TooLong, Service, Network };

  static StreamError not_signed_in() { return StreamError(Kind::NotSignedIn, {}); }
  static StreamError too_long() { return StreamError(Kind::TooLong, {}); }
  static StreamError service(std::string message) { return StreamError(Kind::Service, std::move(message)); }
  static StreamError network(std::string message) { return StreamError(Kind::Network, std::move(message)); }

  Kind kind() const { return kind_; }
  // The message of Service and Network; empty for the others.
  const std::string& message() const { return message_; }
  // "not signed in", "recording is too long", or the message unchanged.
  std::string display() const;

  bool operator==(const StreamError&) const = default;

 private:
  StreamError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// What a running session reports, in order: Ready once, Partial per piece of
// text, Failed when the service reports an error. The final text comes only
// from StreamHandle::finish.
struct Ready {
  bool operator==(const Ready&) const = default;
};
struct Partial {
  std::string text;  // appended to the earlier pieces
  bool operator==(const Partial&) const = default;
};
struct Failed {
  StreamError error;
  bool operator==(const Failed&) const = default;
};
using StreamEvent = std::variant<Ready, Partial, Failed>;

using FinishResult = Result<StreamResult, StreamError>;

// The pending end of a session. Nothing happens until start(); then the
// session delivers all audio pushed before, ends, and calls `done` exactly
// once with the outcome, on whichever thread completes it. An awaiting
// runtime adapts this by resuming its task from `done`.
class FinishOperation {
 public:
  using Completion = std::function<void(FinishResult)>;
  using Starter = std::function<void(Completion)>;

  explicit FinishOperation(Starter starter) : starter_(std::move(starter)) {}

  void start(Completion done) && { std::move(starter_)(std::move(done)); }

 private:
  Starter starter_;
};

// One live session, owned by exactly one holder. Call push any number of
// times, then exactly one of finish or abort; both consume the session, so
// call them on an rvalue (std::move(*handle).finish()) and drop the handle
// afterwards.
class StreamHandle {
 public:
  virtual ~StreamHandle() = default;

  // Queues 16 kHz mono samples for the service. Never blocks or fails; an
  // empty span does nothing and audio after the session ended is dropped.
  virtual void push(std::span<const float> samples) = 0;

  // Ends the session in order; the wait for the result is bounded by the
  // implementation.
  virtual FinishOperation finish() && = 0;

  // Ends the session at once; no result is produced or awaited.
  virtual void abort() && = 0;
};

}  // namespace vocira_core::stream
