// An error that says what kind of failure it is, for the callers that act on
// the kind (a stop on request is not reported as a failure).
#pragma once

#include <iosfwd>
#include <string>
#include <utility>

namespace vocira_base {

enum class ErrorKind {
  Failed,     // anything else; `text` says what
  Cancelled,  // stopped because the caller asked
};

struct Error {
  ErrorKind kind = ErrorKind::Failed;
  std::string text;

  Error() = default;
  // A plain failure described by `text`.
  Error(std::string text) : text(std::move(text)) {}
  Error(ErrorKind kind, std::string text) : kind(kind), text(std::move(text)) {}

  static Error cancelled() { return Error(ErrorKind::Cancelled, "cancelled"); }
  bool is_cancelled() const { return kind == ErrorKind::Cancelled; }
};

// Writes the text, for test failures and diagnostics.
std::ostream& operator<<(std::ostream& out, const Error& error);

}  // namespace vocira_base
