/*
 * Polls the input devices on a timer and tells the rest of the app what changed. start_watch
 * creates a Poll and arms it; each expiry lists the devices, runs watch_pass and arms the timer
 * again. watch_pass feeds the list, the phase and the chosen device to DeviceWatch, then turns its
 * result into stored state, events and an overlay notice.
 */
#include "vocira/desktop/device_watch_thread.hpp"

#include <memory>

#include <boost/asio/steady_timer.hpp>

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

// The pending wait holds the poll, so it lasts as long as the runtime runs
// it and goes with the runtime's stop.
struct Poll : std::enable_shared_from_this<Poll> {
  // The watch is built from this->state because the parameter of that name has been moved from; it
  // must stay declared after state for that to work.
  Poll(const boost::asio::any_io_executor& runtime, std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
       DeviceLister list, std::chrono::milliseconds period)
      : timer(runtime),
        app(std::move(app)),
        state(std::move(state)),
        list(std::move(list)),
        period(period),
        watch(this->state->devices(), this->state->settings().input_device) {}

  // Needs a shared_ptr owner already in place for shared_from_this, so it cannot be called from
  // the constructor.
  void next() {
    timer.expires_after(period);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      // A cancelled wait ends the polling: nothing is armed again and the handler's reference to
      // the poll goes away.
      if (error) return;
      watch_pass(self->timer.get_executor(), self->app, self->state, self->watch, self->list());
      // Armed only after the pass has finished, so passes never overlap and the watch needs no
      // lock. A slow listing delays the next pass instead of piling up.
      self->next();
    });
  }

  boost::asio::steady_timer timer;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<AppState> state;
  DeviceLister list;
  std::chrono::milliseconds period;
  DeviceWatch watch;
};

}  // namespace

void watch_pass(const boost::asio::any_io_executor& runtime, const std::shared_ptr<AppHandle>& app,
                const std::shared_ptr<AppState>& state, DeviceWatch& watch, std::vector<std::string> listed) {
  const bool idle = state->phase() == Phase::Idle;
  // The choice is read only when idle, because DeviceWatch::pass ignores it otherwise.
  const auto chosen = idle ? state->settings().input_device : std::nullopt;
  const auto result = watch.pass(std::move(listed), idle, chosen);
  if (result.list_changed) {
    devices_log()->info("input device list changed {}", joined(watch.devices()));
    // Stored before the event goes out, so a listener that reads the state in response finds the
    // new list.
    state->set_devices(watch.devices());
    (void)events::emit(*app, events::kDevices, nlohmann::ordered_json(watch.devices()));
  }
  if (result.live_moved) {
    devices_log()->debug("live microphone moved from={} to={} pick={}", or_none(result.live_from),
                         or_none(watch.live()), or_none(chosen));
  }
  if (!result.notice) return;
  devices_log()->info("live microphone changed device={} reason={}", result.notice->device,
                      records::to_json(*result.notice)["reason"].get<std::string>());
  (void)events::emit(*app, events::kDeviceChanged, records::to_json(*result.notice));
  overlay::show(*app);
  overlay::notice(runtime, app, state);
}

void start_watch(const boost::asio::any_io_executor& runtime, std::shared_ptr<AppHandle> app,
                 std::shared_ptr<AppState> state, DeviceLister list, std::chrono::milliseconds period) {
  // An empty lister selects the real audio devices; passing one replaces them as the source.
  if (!list) list = [] { return vocira_audio::list_input_devices(); };
  auto poll = std::make_shared<Poll>(runtime, std::move(app), std::move(state), std::move(list), period);
  poll->next();
}

}  // namespace vocira_desktop_lib::devices
