/*
 * Gives the text for a stream error: fixed wording for two kinds, the stored message for service
 * and network failures.
 */
#include "vocira/core/stream.hpp"

namespace vocira_core::stream {

std::string StreamError::display() const {
  switch (kind_) {
    case Kind::NotSignedIn:
      return "not signed in";
    case Kind::TooLong:
      return "recording is too long";
    case Kind::Service:
    case Kind::Network:
      break;
  }
  return message_;
}

}  // namespace vocira_core::stream
