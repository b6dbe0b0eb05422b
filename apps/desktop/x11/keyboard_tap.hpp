// The keyboard tap: a thread named "vocira-hotkey-tap" that reads raw key
// events while a lone-modifier shortcut is set or a shortcut is being
// captured, and hands what they decide to the caller, in event order.
//
// The thread starts on demand (ensure) and ends by itself within 0.25 s once
// nothing is left to watch. Decisions are made under a short lock; the
// actions run after it is released, on the tap thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vocira/core/hotkey.hpp"
#include "vocira/core/result.hpp"
#include "vocira/core/settings.hpp"
#include "vocira/desktop/hotkey_tap_logic.hpp"

namespace vocira_desktop_lib::x11 {

class KeyboardTap {
 public:
  using ActionSink = std::function<void(const std::vector<hotkey_tap::Action>&)>;
  using ActivationReader = std::function<vocira_core::settings::Activation()>;
  // Whether the process may watch the keyboard (Accessibility); none: always.
  using TrustCheck = std::function<bool()>;

  KeyboardTap(ActionSink sink, ActivationReader activation, TrustCheck trusted = {});
  ~KeyboardTap();  // waits for the thread to end
  KeyboardTap(const KeyboardTap&) = delete;
  KeyboardTap& operator=(const KeyboardTap&) = delete;

  // Stores the shortcut (nothing clears it) and makes sure the thread runs
  // when there is something to watch. A failed start keeps what was stored;
  // without trust it fails with the Accessibility text and starts nothing.
  vocira_core::Result<void, std::string> set_hotkey(std::optional<vocira_core::hotkey::Hotkey> hotkey);
  vocira_core::Result<void, std::string> start_capture();
  void cancel_capture();
  vocira_core::Result<void, std::string> ensure();

  bool running() const { return running_.load(); }

 private:
  void run(std::function<void(std::optional<std::string>)> report);

  ActionSink sink_;
  ActivationReader activation_;
  TrustCheck trusted_;
  std::mutex mutex_;
  hotkey_tap::TapLogic logic_;  // under mutex_
  std::atomic<bool> running_{false};  // changed only under mutex_
  std::thread thread_;
};

}  // namespace vocira_desktop_lib::x11
