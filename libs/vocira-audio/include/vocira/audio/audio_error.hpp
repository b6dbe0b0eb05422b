// The error of the microphone recorder and of the meeting file recorder.
// Callers tell the kinds apart with kind(); message() is the text shown.
#pragma once

#include <string>

#include "vocira/audio/sample_format.hpp"

namespace vocira_audio {

class AudioError {
 public:
  enum class Kind {
    NoInputDevice,            // "no input device found"
    DeviceNotFound,           // "input device '{name}' not found"
    UnsupportedSampleFormat,  // "unsupported sample format {format}"
    Other,                    // the wrapped error's own message
  };

  static AudioError no_input_device();
  static AudioError device_not_found(std::string requested_name);
  static AudioError unsupported_sample_format(SampleFormat format);
  static AudioError other(std::string message);

  Kind kind() const { return kind_; }
  // The requested device name, the format's name or the wrapped message;
  // empty for NoInputDevice.
  const std::string& detail() const { return detail_; }
  // The display text.
  std::string message() const;

 private:
  AudioError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace vocira_audio
