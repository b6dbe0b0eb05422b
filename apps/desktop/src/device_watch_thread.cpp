#include "vocira/desktop/device_watch_thread.hpp"

#include <system_error>
#include <thread>

#include "vocira/audio/devices.hpp"
#include "vocira/core/log.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/desktop/windows.hpp"

namespace vocira_desktop_lib::devices {
namespace {

auto devices_log() { return vocira_core::log::logger("vocira_desktop_lib::devices"); }

std::string joined(const std::vector<std::string>& names) {
  std::string text = "[";
  for (const auto& name : names) text += (text.size() > 1 ? ", " : "") + name;
  return text + "]";
}

std::string or_none(const std::optional<std::string>& name) { return name ? *name : "none"; }

}  // namespace

vocira_core::Status watch_pass(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<AppState>& state,
                               DeviceWatch& watch, std::vector<std::string> listed) {
  const bool idle = state->phase() == Phase::Idle;
  const auto chosen = idle ? state->settings().input_device : std::nullopt;
  const auto result = watch.pass(std::move(listed), idle, chosen);
  if (result.list_changed) {
    devices_log()->info("input device list changed {}", joined(watch.devices()));
    state->set_devices(watch.devices());
    (void)events::emit(*app, events::kDevices, nlohmann::ordered_json(watch.devices()));
  }
  if (result.live_moved) {
    devices_log()->debug("live microphone moved from={} to={} pick={}", or_none(result.live_from),
                         or_none(watch.live()), or_none(chosen));
  }
  if (!result.notice) return {};
  devices_log()->info("live microphone changed device={} reason={}", result.notice->device,
                      records::to_json(*result.notice)["reason"].get<std::string>());
  (void)events::emit(*app, events::kDeviceChanged, records::to_json(*result.notice));
  overlay::show(*app);
  try {
    overlay::notice(app, state);
  } catch (const std::system_error&) {
    return vocira_core::Err(std::string("failed to spawn thread"));
  }
  return {};
}

vocira_core::Status start_watch(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state, DeviceLister list,
                                std::chrono::milliseconds period) {
  if (!list) list = [] { return vocira_audio::list_input_devices(); };
  try {
    std::thread([app = std::move(app), state = std::move(state), list = std::move(list), period] {
      DeviceWatch watch(state->devices(), state->settings().input_device);
      for (;;) {
        std::this_thread::sleep_for(period);
        if (auto passed = watch_pass(app, state, watch, list()); !passed) {
          devices_log()->error("{}", passed.error());
          return;
        }
      }
    }).detach();
  } catch (const std::system_error& error) {
    return vocira_core::Err("failed to spawn thread: " + std::string(error.what()));
  }
  return {};
}

}  // namespace vocira_desktop_lib::devices
