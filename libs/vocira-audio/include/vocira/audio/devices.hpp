// The names of the input devices offered now, as users pick a microphone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vocira/audio/backend.hpp"

namespace vocira_audio {

// The system default input device's name first (once), then the other input
// devices in the platform's order. Devices that cannot capture (a sink's
// monitor) are never offered, also when one is the default. Never fails: what
// cannot be asked is left out.
std::vector<std::string> list_input_devices(std::shared_ptr<AudioBackend> backend = pulse_backend());

}  // namespace vocira_audio
