// The account commands: device-code sign-in (start, poll, cancel), sign-out,
// the cached account and its refresh. Every command that contacts the cloud
// service first checks the cloud feature switch; the requests block, so the
// rows that make them run as async tasks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vocira/cloud/account.hpp"
#include "vocira/core/result.hpp"
#include "vocira/desktop/dispatcher.hpp"
#include "vocira/desktop/records.hpp"

namespace vocira_desktop_lib::commands {

inline constexpr std::string_view kCloudUnavailable = "Vocira Cloud isn't available in this build.";

// The pending device-code sign-in; at most one, replaced by a new start.
struct DeviceFlow {
  std::string device_code;
  std::string user_code;
  std::string verification_url;  // the complete form when the service gave one
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 1;  // at least 1
};
// The flow a device-code reply describes.
DeviceFlow device_flow_from(const vocira_cloud::DeviceCodeResponse& reply);
// The pending flow, if any (for tests and diagnostics).
std::optional<DeviceFlow> pending_device_flow();

// The account client for the service address in use, or its error text.
vocira_core::Result<vocira_cloud::AccountClient> account_client(const std::shared_ptr<AppState>& state);

// Reads the account with the token in use: sets and announces it; a refused
// token signs out (nothing); any other failure is the user's message and
// changes nothing. Nothing when the cloud is off or there is no token.
vocira_core::Result<std::optional<records::Account>> sync_account(AppHandle& app,
                                                                   const std::shared_ptr<AppState>& state);

void account_sign_in_start(const Services& services, Responder responder);
void account_sign_in_poll(const Services& services, Responder responder);
Reply account_sign_in_cancel(const Services& services);
void account_sign_out(const Services& services, Responder responder);
Reply get_account(const Services& services);
void refresh_account(const Services& services, Responder responder);

}  // namespace vocira_desktop_lib::commands
