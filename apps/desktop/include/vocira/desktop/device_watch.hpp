// Watching the microphones: what one pass of the device watch decides.
//
// The watch lists the input devices every 2 s. A changed list goes to the
// interface at once; which microphone the next dictation would use (the live
// microphone) is only worked out while no dictation runs, and a change the
// user should know about becomes a short notice in the overlay.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocira/desktop/records.hpp"

namespace vocira_desktop_lib::devices {

using records::DeviceChange;
using records::DeviceChangeReason;

// A name that reads like a Bluetooth headset ("AirPods", "Beats"), any case.
bool is_bluetooth_headset(std::string_view name);

// The microphone the next dictation would most likely use: the chosen one
// when connected, else the first that is not a headset, else the first.
std::optional<std::string> live_microphone(const std::optional<std::string>& chosen,
                                           const std::vector<std::string>& devices);

// What one pass found.
struct PassResult {
  bool list_changed = false;             // emit "vocira://devices" with the new list
  bool live_moved = false;               // the live microphone changed (a debug line)
  std::optional<std::string> live_from;  // for that line
  std::optional<DeviceChange> notice;    // emit "vocira://device-changed" and show the overlay
};

// The watch's memory between passes; nothing of it is shared.
class DeviceWatch {
 public:
  DeviceWatch(std::vector<std::string> devices, std::optional<std::string> chosen);

  // One pass with a fresh listing. `idle` is whether no dictation runs;
  // `now_chosen` (the microphone setting) is only used when idle.
  PassResult pass(std::vector<std::string> listed, bool idle, const std::optional<std::string>& now_chosen);

  const std::vector<std::string>& devices() const { return devices_; }
  const std::optional<std::string>& live() const { return live_; }

 private:
  std::vector<std::string> devices_;
  std::optional<std::string> chosen_;
  std::optional<std::string> live_;
};

}  // namespace vocira_desktop_lib::devices
