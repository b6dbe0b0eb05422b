/*
 * Keeps the sign-in across runs and builds the clients that use it. At start the stored token is
 * loaded, checked against the address in the settings, put in the state and then confirmed with
 * the service on the runtime's executor. Signing out locally clears the token store and the
 * session; if the store refuses, a marker file makes the next start try again. The keychain,
 * browser and connection are reached through replaceable seams.
 */
#include "vocira/desktop/account_session.hpp"

#include <filesystem>

#include <boost/asio/post.hpp>

#include "vocira/cloud/keychain.hpp"
#include "vocira/core/atomic_file.hpp"
#include "vocira/core/log.hpp"
#include "vocira/core/switches.hpp"
#include "vocira/desktop/account_commands.hpp"
#include "vocira/desktop/pipeline_cloud.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/desktop/web_address.hpp"

namespace vocira_desktop_lib::account {
namespace {

auto commands_log() { return vocira_core::log::logger("vocira_desktop_lib::commands"); }

std::filesystem::path removal_marker(const AppState& state) { return state.data_dir / kRemovalPendingFile; }


}  // namespace

Seams default_seams() {
  return Seams{
      vocira_core::settings::cloud_available,
      [] { return vocira_cloud::keychain::load(); },
      [](std::string_view token, std::string_view api_base) { return vocira_cloud::keychain::store(token, api_base); },
      [] { return vocira_cloud::keychain::clear(); },
      open_web_address,
      vocira_cloud::ConnectionOptions{},
  };
}

// Seams set on the state win over the defaults. They are returned by value, so a caller can keep
// them while it works.
Seams seams(const AppState& state) { return state.seams.account ? *state.seams.account : default_seams(); }

// An address that the pipeline refuses fails here, before a client exists that could send a token
// to it.
vocira_core::Result<vocira_cloud::AccountClient> client_at(const AppState& state, const std::string& api_base) {
  // Every request of the client carries the token or leads to one.
  if (pipeline::refuses_cloud_address(api_base)) return vocira_core::Err(std::string(pipeline::kHttpsRequired));
  auto client = vocira_cloud::AccountClient::create(api_base, seams(state).connection);
  if (!client) return vocira_core::Err(client.error().display());
  return std::move(*client);
}

vocira_core::Result<vocira_cloud::AccountClient> client_for(const std::shared_ptr<AppState>& state) {
  return client_at(*state, state->settings().cloud_api_base_url());
}

// Clears the store first and then the session, which ends even when the store fails; the returned
// error tells the caller that a stored token remains.
vocira_core::Status sign_out_locally(const std::shared_ptr<AppState>& state) {
  vocira_core::Status outcome;
  const auto s = seams(*state);
  if (s.cloud_available()) {
    if (auto cleared = s.clear_token(); !cleared) {
      commands_log()->warn("{}", cleared.error());
      // Never the token itself: only that one is left to remove.
      if (auto marked = vocira_core::write_file_atomically(removal_marker(*state), "\n"); !marked) {
        commands_log()->warn("could not mark the sign-in for removal at the next start: {}", marked.error());
      }
      outcome = vocira_core::Err(cleared.error());
    } else {
      std::error_code ignored;
      // A marker left behind would make the next start clear the store and load nothing. A missing
      // marker is not an error.
      std::filesystem::remove(removal_marker(*state), ignored);
    }
  }
  state->clear_session();
  return outcome;
}

void start(AppHandle& app, const std::shared_ptr<AppState>& state, const boost::asio::any_io_executor& runtime) {
  const auto s = seams(*state);
  if (!s.cloud_available()) return;
  std::error_code error;
  // Finishes a removal that failed in an earlier run. The marker goes only after the store is
  // cleared, so another failure leaves it for the next start. Both ways return before the token is
  // loaded, and the run begins signed out.
  if (std::filesystem::exists(removal_marker(*state), error)) {
    if (auto cleared = s.clear_token(); !cleared) {
      commands_log()->warn("{}", cleared.error());
      return;
    }
    std::filesystem::remove(removal_marker(*state), error);
    return;
  }
  auto stored = s.load_token();
  if (!stored) return;
  const std::string address = state->settings().cloud_api_base_url();
  if (stored->api_base != address) {
    // Issued by another address, or kept by an older version without one:
    // it is never sent where it may not belong.
    commands_log()->info("the stored sign-in belongs to {}, not to {}; signing out on this computer",
                         stored->api_base.empty() ? "an unrecorded address" : stored->api_base, address);
    (void)sign_out_locally(state);
    return;
  }
  // Set before the task is posted, since sync_account reads the token from the state and would
  // otherwise report a signed-out user.
  state->set_token(std::move(stored->token));
  // The request would hold up the start, so it runs on the executor. The task shares ownership of
  // the state but holds the app as a plain pointer, so the app must outlive it.
  boost::asio::post(runtime, [app = &app, state] {
    if (auto synced = commands::sync_account(*app, state); !synced) {
      commands_log()->info("account refresh skipped: {}", synced.error());
    }
  });
}

}  // namespace vocira_desktop_lib::account
