// The errors that end a helper run, each with the one message that its
// error line carries.
#pragma once

#include <string>

namespace vocira_diarizer {

class HelperError {
 public:
  enum class Kind { BadRequest, Audio, UnsupportedOs, Failed };

  HelperError() = default;  // a general failure

  static HelperError bad_request(std::string reason) { return {Kind::BadRequest, std::move(reason)}; }
  static HelperError audio(std::string reason) { return {Kind::Audio, std::move(reason)}; }
  // Kept so the message stays a constant of the protocol; Linux never raises it.
  static HelperError unsupported_os() { return {Kind::UnsupportedOs, {}}; }
  // Any other failure: engine, file or JSON services.
  static HelperError failed() { return {Kind::Failed, {}}; }

  Kind kind() const { return kind_; }
  const std::string& reason() const { return reason_; }

  // The text of the error line.
  std::string message() const {
    switch (kind_) {
      case Kind::BadRequest: return "bad request: " + reason_;
      case Kind::Audio: return "could not read the recording: " + reason_;
      case Kind::UnsupportedOs: return "speaker labels need macOS 15 or newer";
      case Kind::Failed: break;
    }
    return "local diarization failed";
  }

 private:
  HelperError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_ = Kind::Failed;
  std::string reason_;
};

}  // namespace vocira_diarizer
