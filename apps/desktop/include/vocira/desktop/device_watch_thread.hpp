// The input-device watch: every 2 s, on the blocking pool, it lists the
// microphones, keeps AppState's list current, tells the pages when it
// changed and, while no dictation runs, shows a notice when the live
// microphone moved in a way the user should know about (device_watch.hpp
// decides).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "vocira/desktop/app_handle.hpp"
#include "vocira/desktop/device_watch.hpp"

namespace vocira_desktop_lib {
class AppState;
}

namespace vocira_desktop_lib::devices {

inline constexpr std::chrono::milliseconds kWatchPeriod{2000};

using DeviceLister = std::function<std::vector<std::string>()>;

// One pass with a fresh listing: updates the watch and AppState, emits
// "vocira://devices" and the notice, whose time-out runs on `runtime`.
void watch_pass(const boost::asio::any_io_executor& runtime, const std::shared_ptr<AppHandle>& app,
                const std::shared_ptr<AppState>& state, DeviceWatch& watch, std::vector<std::string> listed);

// Starts the watch on `runtime`; it runs until the runtime stops (the
// default lister asks the sound server, which may be slow to answer).
void start_watch(const boost::asio::any_io_executor& runtime, std::shared_ptr<AppHandle> app,
                 std::shared_ptr<AppState> state, DeviceLister list = {},
                 std::chrono::milliseconds period = kWatchPeriod);

}  // namespace vocira_desktop_lib::devices
