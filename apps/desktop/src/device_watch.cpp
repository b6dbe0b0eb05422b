/*
 * Decides which microphone is live and whether a change to it deserves a notice. DeviceWatch
 * remembers the last device list, the user's choice and the live microphone; each pass compares
 * them with fresh values and reports the differences. It does no I/O and takes no lock, so the
 * caller supplies the list and must not run passes concurrently.
 */
#include "vocira/desktop/device_watch.hpp"

#include <utility>

namespace vocira_desktop_lib::devices {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& each : names) {
    if (each == name) return true;
  }
  return false;
}

}  // namespace

bool is_bluetooth_headset(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower.find("airpods") != std::string::npos || lower.find("beats") != std::string::npos;
}

// A listed choice wins, then the first device that is not a headset, then the first device. With a
// headset listed before a desk microphone and no choice, the desk microphone is live.
std::optional<std::string> live_microphone(const std::optional<std::string>& chosen,
                                           const std::vector<std::string>& devices) {
  if (chosen && contains(devices, *chosen)) return chosen;
  for (const std::string& name : devices) {
    if (!is_bluetooth_headset(name)) return name;
  }
  if (!devices.empty()) return devices.front();
  return std::nullopt;
}

// The live microphone is computed from the members because the parameters are already moved from,
// so devices_ and chosen_ must be declared before live_.
DeviceWatch::DeviceWatch(std::vector<std::string> devices, std::optional<std::string> chosen)
    : devices_(std::move(devices)), chosen_(std::move(chosen)), live_(live_microphone(chosen_, devices_)) {}

PassResult DeviceWatch::pass(std::vector<std::string> listed, bool idle,
                             const std::optional<std::string>& now_chosen) {
  PassResult result;
  if (listed != devices_) {
    devices_ = std::move(listed);
    result.list_changed = true;
  }
  // Microphone checks wait for the dictation to end and then compare with
  // what was live before it.
  if (!idle) return result;

  std::optional<std::string> now_live = live_microphone(now_chosen, devices_);
  const bool same_choice = now_chosen == chosen_;
  chosen_ = now_chosen;

  // Unplugging the chosen microphone gives Unavailable if a non-headset takes over, and plugging
  // it back in gives Restored.
  std::optional<DeviceChangeReason> reason;
  if (now_live && is_bluetooth_headset(*now_live) && now_live != live_) {
    reason = DeviceChangeReason::Airpods;
  } else if (!same_choice || !now_live || now_live == live_) {
    reason = std::nullopt;
  } else if (!now_chosen) {
    reason = DeviceChangeReason::Connected;
  } else if (now_chosen == now_live) {
    reason = DeviceChangeReason::Restored;
  } else {
    reason = DeviceChangeReason::Unavailable;
  }

  if (now_live != live_) {
    result.live_moved = true;
    result.live_from = live_;
  }
  // Dereferencing now_live is fine here, since no branch sets a reason without it.
  if (reason) result.notice = DeviceChange{*now_live, *reason};
  live_ = std::move(now_live);
  return result;
}

}  // namespace vocira_desktop_lib::devices
