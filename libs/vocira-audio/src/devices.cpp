/*
 * Lists the names of devices that can capture, the default first and only once. A failed query
 * costs just its own part: without a device list, the default name may still be returned alone.
 */
#include "vocira/audio/devices.hpp"

#include <algorithm>

namespace vocira_audio {

std::vector<std::string> list_input_devices(std::shared_ptr<AudioBackend> backend) {
  std::optional<std::string> default_name;
  if (auto device = backend->default_input_device(); device && device->can_capture && device->name) {
    default_name = *device->name;
  }

  std::vector<std::string> names;
  if (auto devices = backend->devices()) {
    for (const auto& device : *devices) {
      if (device.can_capture && device.name) names.push_back(*device.name);
    }
  }
  if (default_name) {
    std::erase(names, *default_name);
    names.insert(names.begin(), *default_name);
  }
  return names;
}

}  // namespace vocira_audio
