// The signed-in session of this computer: the stored token, the local
// sign-out, the start-up refresh, and what the account commands and cloud
// dictations reach outside the process (secret store, browser, switches).
//
// A sign-out whose removal of the stored token fails leaves a marker file in
// the data folder; the next start retries the removal and never loads the
// token while the marker is there, so a signed-out user stays signed out.
//
// The token is stored with the service address that issued it and is only
// ever sent there: a start with another address (an environment override,
// changed or damaged settings) signs out on this computer instead.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "vocira/cloud/account.hpp"
#include "vocira/cloud/keychain.hpp"
#include "vocira/cloud/options.hpp"
#include "vocira/core/result.hpp"
#include "vocira/desktop/app_handle.hpp"

namespace vocira_desktop_lib {
class AppState;
}

namespace vocira_desktop_lib::account {

// The marker of a stored token that still has to be removed.
inline constexpr std::string_view kRemovalPendingFile = "sign-out-pending";

struct Seams {
  std::function<bool()> cloud_available;
  std::function<std::optional<vocira_cloud::keychain::StoredToken>()> load_token;
  std::function<vocira_core::Status(std::string_view token, std::string_view api_base)> store_token;
  std::function<vocira_core::Status()> clear_token;
  // Opens a web address in the user's browser.
  std::function<vocira_core::Status(std::string_view url)> open_in_browser;
  // Time limits and extra trusted certificates of every cloud connection.
  vocira_cloud::ConnectionOptions connection;
};
// The process's real ones: the VOCIRA_CLOUD switch, the Secret Service,
// open_web_address.
Seams default_seams();
// The seams `state` carries, else the default ones.
Seams seams(const AppState& state);

// The account client for the service address in use, or its error text.
vocira_core::Result<vocira_cloud::AccountClient> client_for(const std::shared_ptr<AppState>& state);
// The account client for `api_base`, or its error text.
vocira_core::Result<vocira_cloud::AccountClient> client_at(const AppState& state, const std::string& api_base);

// Signs out on this computer: the stored token is removed (a failure is
// logged, marked for the next start and returned), then the token and the
// account in memory are cleared whatever happened.
vocira_core::Status sign_out_locally(const std::shared_ptr<AppState>& state);

// Start-up: retries a pending removal,
// else loads the stored token when it was issued by the address in use (any
// other stored token is removed); with a token, refreshes the account once
// on `runtime` (the blocking pool: the call may wait on the network). Does
// nothing when the cloud feature is off.
void start(AppHandle& app, const std::shared_ptr<AppState>& state, const boost::asio::any_io_executor& runtime);

}  // namespace vocira_desktop_lib::account
