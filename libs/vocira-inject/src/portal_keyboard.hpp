// The paste keystroke through the desktop's RemoteDesktop portal, for
// Wayland desktops that let no client type by itself (GNOME, KDE). The
// desktop asks the user once; the portal's restore token, kept in a file,
// lets later runs start without asking again where the portal supports it.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "paste_keys.hpp"
#include "vocira/core/result.hpp"
#include "vocira/inject/portal.hpp"

namespace vocira_inject {

class PortalKeyboard {
 public:
  // `token_file` holds the restore token between runs (owner-only).
  explicit PortalKeyboard(std::filesystem::path token_file);
  ~PortalKeyboard();
  PortalKeyboard(const PortalKeyboard&) = delete;
  PortalKeyboard& operator=(const PortalKeyboard&) = delete;

  // Whether the session bus has a RemoteDesktop portal offering a keyboard.
  bool available();

  // The paste keystroke. Starts a session first when none
  // runs: CreateSession, SelectDevices (the keyboard, kept until revoked,
  // with the kept token), Start, which may wait for the user. A session the
  // desktop has closed is started again, once. A refusal is kept for the
  // life of this object: the desktop does not ask at every paste. Blocking;
  // never on the main thread.
  vocira_core::Result<void, portal::Failure> send_paste(PasteKeys keys);

  // Starts the session now, so the desktop asks the user before the first
  // paste; forgets an earlier refusal, as the user asked. Blocking.
  vocira_core::Result<void, portal::Failure> ask();

  // Whether the desktop let us type: a session ran in this run, or a
  // restore token from an earlier one is kept. Never blocks.
  bool consented() const;

 private:
  vocira_core::Result<void, portal::Failure> start_session();
  vocira_core::Result<void, portal::Failure> send_keys(PasteKeys keys);

  std::filesystem::path token_file_;
  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;
  std::optional<std::string> session_;
  std::optional<portal::Failure> refused_;
  std::atomic<bool> started_{false};
};

}  // namespace vocira_inject
