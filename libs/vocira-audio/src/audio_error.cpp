/*
 * Builds errors as a kind plus a detail string and turns them into text; what each factory puts in
 * the detail is what message() expects to find there for that kind.
 */
#include "vocira/audio/audio_error.hpp"

namespace vocira_audio {

AudioError AudioError::no_input_device() { return AudioError(Kind::NoInputDevice, {}); }

AudioError AudioError::device_not_found(std::string requested_name) {
  return AudioError(Kind::DeviceNotFound, std::move(requested_name));
}

AudioError AudioError::unsupported_sample_format(SampleFormat format) {
  return AudioError(Kind::UnsupportedSampleFormat, std::string(sample_format_name(format)));
}

AudioError AudioError::other(std::string message) { return AudioError(Kind::Other, std::move(message)); }

std::string AudioError::message() const {
  switch (kind_) {
    case Kind::NoInputDevice:
      return "no input device found";
    case Kind::DeviceNotFound:
      return "input device '" + detail_ + "' not found";
    case Kind::UnsupportedSampleFormat:
      return "unsupported sample format " + detail_;
    case Kind::Other:
      // The detail of Other is already the whole text, so it is returned as it stands.
      break;
  }
  return detail_;
}

}  // namespace vocira_audio
