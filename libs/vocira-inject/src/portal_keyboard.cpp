/*
 * Types the paste keystroke through the portal's RemoteDesktop interface. start_session() runs
 * CreateSession, SelectDevices and Start in that order, and the session is kept for later pastes.
 * send_paste() opens one when there is none, sends the keys, and tries once more with a new
 * session if that fails. A refusal is remembered in refused_ until ask() clears it. These two and
 * available() hold mutex_ throughout, so they queue behind a consent dialog that is still open.
 */
#include "portal_keyboard.hpp"

#include <fstream>
#include <iterator>
#include <vector>

#include "vocira/core/atomic_file.hpp"
#include "vocira/core/log.hpp"

namespace vocira_inject {
namespace {

using portal::Failure;
using vocira_core::Err;
using Status = vocira_core::Result<void, Failure>;

constexpr std::string_view kInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboard = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
// evdev codes: the portal takes the physical key.
constexpr std::int32_t kLeftCtrl = 29;
constexpr std::int32_t kLeftShift = 42;
constexpr std::int32_t kV = 47;
constexpr std::int32_t kInsert = 110;
constexpr auto kCallTimeout = std::chrono::seconds(10);
// Start may show the desktop's dialog and wait for the user.
constexpr auto kConsentTimeout = std::chrono::seconds(120);

// The entry type is given explicitly because an empty array has no child to infer it from.
GVariant* empty_options() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

std::optional<std::string> read_token(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string token((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing or unreadable file also reads as empty, so it gives no token and the session is
  // requested without one.
  if (token.empty() || token.size() > 4096) return std::nullopt;
  return token;
}

}  // namespace

PortalKeyboard::PortalKeyboard(std::filesystem::path token_file) : token_file_(std::move(token_file)) {}

PortalKeyboard::~PortalKeyboard() {
  if (bus_ != nullptr) g_object_unref(bus_);
}

bool PortalKeyboard::available() {
  std::lock_guard lock(mutex_);
  // A failed connection leaves bus_ null, so the next call tries again; a good one is kept and
  // reused by start_session().
  if (bus_ == nullptr) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ == nullptr) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, std::string(portal::kBusName).c_str(), std::string(portal::kObjectPath).c_str(),
                                  "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", std::string(kInterface).c_str(), "AvailableDeviceTypes"),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The type is checked first because the getter accepts a uint32 only. The value is a bit mask: 3
  // includes the keyboard bit, 2 does not.
  const bool keyboard = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) && (g_variant_get_uint32(value) & kKeyboard);
  g_variant_unref(value);
  g_variant_unref(reply);
  return keyboard;
}

// Callers hold mutex_. session_ and started_ are set only after every step has succeeded, so a
// failure halfway leaves them as they were.
Status PortalKeyboard::start_session() {
  if (bus_ == nullptr) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ == nullptr) return Err(Failure{Failure::Kind::Missing, "no session bus"});
  auto created = portal::create_session(bus_, kInterface, kCallTimeout);
  if (!created) return Err(std::move(created).error());
  std::string session = std::move(*created);

  const auto token = read_token(token_file_);
  auto selected = portal::request(
      bus_, kInterface, "SelectDevices",
      [&](const std::string& request_token) {
        auto options = portal::options_with_token(request_token);
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboard));
        g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
        // The token of an earlier grant lets the desktop restore it without asking the user again.
        if (token) g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(token->c_str()));
        return g_variant_new("(oa{sv})", session.c_str(), &options);
      },
      kCallTimeout);
  if (!selected) return Err(std::move(selected).error());

  auto started = portal::request(
      bus_, kInterface, "Start",
      [&](const std::string& request_token) {
        auto options = portal::options_with_token(request_token);
        return g_variant_new("(osa{sv})", session.c_str(), "", &options);
      },
      kConsentTimeout);
  if (!started) return Err(std::move(started).error());
  std::uint32_t devices = 0;
  // Only an explicit mask without the keyboard bit counts as a refusal; an answer that has no
  // "devices" entry passes.
  if (g_variant_lookup(started->get(), "devices", "u", &devices) && (devices & kKeyboard) == 0) {
    return Err(Failure{Failure::Kind::Refused, "the desktop granted no keyboard"});
  }
  const char* new_token = nullptr;
  if (g_variant_lookup(started->get(), "restore_token", "&s", &new_token) && new_token != nullptr &&
      !token_file_.empty()) {
    // The newest token replaces the stored one for the next session. A failed write costs only
    // that: the present session still works, hence a warning and no error.
    if (auto kept = vocira_core::write_file_atomically(token_file_, new_token); !kept) {
      vocira_core::log::logger("vocira_inject")->warn("the remote desktop permission is not kept: {}", kept.error());
    }
  }
  session_ = std::move(session);
  started_ = true;
  return {};
}

Status PortalKeyboard::send_keys(PasteKeys paste_keys) {
  const std::vector<std::int32_t> keys = paste_keys == PasteKeys::ShiftInsert ? std::vector{kLeftShift, kInsert}
                                         : paste_keys == PasteKeys::ControlShiftV
                                             ? std::vector{kLeftCtrl, kLeftShift, kV}
                                             : std::vector{kLeftCtrl, kV};
  // Sends one key event and waits for the reply before the next, which keeps the events in order.
  // These calls have no Response signal, so portal::request() is not used.
  const auto notify = [&](std::int32_t key, std::uint32_t pressed) -> Status {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, std::string(portal::kBusName).c_str(), std::string(portal::kObjectPath).c_str(),
        std::string(kInterface).c_str(), "NotifyKeyboardKeycode",
        g_variant_new("(o@a{sv}iu)", session_->c_str(), empty_options(), key, pressed), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(std::chrono::milliseconds(kCallTimeout).count()), nullptr,
        &error);
    if (reply == nullptr) return Err(portal::failure_of(error));
    g_variant_unref(reply);
    return {};
  };
  // Keys pressed are released again whatever fails.
  std::size_t pressed = 0;
  Status result;
  // After the loop, pressed is the number of keys that went down. Ctrl+Shift+V sends 29, 42, 47
  // down, then 47, 42, 29 up; if the press of 47 fails, pressed is 2 and only 42 and 29 are
  // released.
  for (; pressed < keys.size(); ++pressed) {
    if (result = notify(keys[pressed], 1); !result) break;
  }
  for (std::size_t i = pressed; i > 0; --i) {
    auto released = notify(keys[i - 1], 0);
    // The first error is the one reported; a failed release does not stop the remaining ones.
    if (result && !released) result = std::move(released);
  }
  return result;
}

Status PortalKeyboard::send_paste(PasteKeys keys) {
  std::lock_guard lock(mutex_);
  if (refused_) return Err(*refused_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!session_) {
      if (auto started = start_session(); !started) {
        // Only a refusal is remembered, so that later pastes fail at once instead of showing the
        // dialog again. A missing portal or a timeout is tried anew at the next paste.
        if (started.error().kind == Failure::Kind::Refused) refused_ = started.error();
        return started;
      }
    }
    auto sent = send_keys(keys);
    if (sent) return sent;
    // The desktop may have closed the session (the user revoked it, or the
    // portal restarted): the next attempt starts a new one.
    vocira_core::log::logger("vocira_inject")->info("remote desktop session ended: {}", sent.error().message);
    session_.reset();
    // Reached with a failure only: the first attempt loops round to start a new session, the
    // second gives its error to the caller.
    if (attempt == 1) return sent;
  }
  return {};
}

Status PortalKeyboard::ask() {
  std::lock_guard lock(mutex_);
  // An explicit request overrides an earlier refusal, so the user can be asked again.
  refused_.reset();
  if (session_) return {};
  auto started = start_session();
  if (!started && started.error().kind == Failure::Kind::Refused) refused_ = started.error();
  return started;
}

// Takes no lock, so it does not wait for a dialog that ask() has open. started_ stays true after a
// session ends; before the first one, a non-empty token file counts as consent.
bool PortalKeyboard::consented() const {
  if (started_) return true;
  std::error_code error;
  // For a missing file file_size() returns the largest value, which passes the size test, so the
  // error check after it is what rejects that case.
  return !token_file_.empty() && std::filesystem::file_size(token_file_, error) > 0 && !error;
}

}  // namespace vocira_inject
