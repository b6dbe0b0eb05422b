/*
 * Runs the account commands: sign-in by device code, sign-out and refresh of the account. Starting
 * a sign-in asks the service for a code and keeps it as the one pending flow of the process;
 * polling sends that code until the service grants, denies or expires it. A grant stores the
 * token, puts it in the state, fetches the account and announces it to the interface. Commands
 * that reach the service first check that the cloud is available, and their clients come from
 * account_session.cpp.
 */
#include "vocira/desktop/account_commands.hpp"

#include <mutex>

#include "vocira/core/log.hpp"
#include "vocira/desktop/account_session.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/pipeline_cloud.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::commands {

using vocira_core::Err;

namespace {

auto commands_log() { return vocira_core::log::logger("vocira_desktop_lib::commands"); }

// The pending sign-in; held only to read, replace or drop it.
std::mutex device_flow_lock;
std::optional<DeviceFlow> device_flow;

// There is one slot, so a new sign-in takes the place of an earlier one, and nullopt ends the
// pending one.
void replace_flow(std::optional<DeviceFlow> next) {
  std::lock_guard lock(device_flow_lock);
  device_flow = std::move(next);
}

records::Account to_record(const vocira_cloud::Account& account) { return records::Account{account.email}; }

bool cloud_on(const AppState& state) { return account::seams(state).cloud_available(); }

}  // namespace

DeviceFlow device_flow_from(const vocira_cloud::DeviceCodeResponse& reply) {
  DeviceFlow flow;
  flow.device_code = reply.device_code;
  flow.user_code = reply.user_code;
  // The complete address, when the service sends one, already carries the user code; otherwise the
  // user types the code on the plain page.
  flow.verification_url = reply.verification_uri_complete.value_or(reply.verification_uri);
  flow.expires_in = reply.expires_in;
  // An interval of 0 would let the interface poll without a pause, so 0 becomes 1, while 5 stays
  // 5.
  flow.interval = reply.interval == 0 ? 1 : reply.interval;
  return flow;
}

// Hands out a copy made under the lock, so the caller can read it while another thread replaces
// the flow.
std::optional<DeviceFlow> pending_device_flow() {
  std::lock_guard lock(device_flow_lock);
  return device_flow;
}

vocira_core::Result<vocira_cloud::AccountClient> account_client(const std::shared_ptr<AppState>& state) {
  return account::client_for(state);
}

// Asks the service who the stored token belongs to and waits for the reply. The result is a record
// when signed in, an empty optional when signed out or without cloud, and an error when the
// question could not be settled. Both the start of the program and refresh_account use it.
vocira_core::Result<std::optional<records::Account>> sync_account(AppHandle& app,
                                                                   const std::shared_ptr<AppState>& state) {
  if (!cloud_on(*state)) return std::optional<records::Account>();
  const auto token = state->token();
  if (!token) return std::optional<records::Account>();
  auto client = account_client(state);
  if (!client) return Err(client.error());
  auto account = client->me(*token);
  if (account) {
    auto record = to_record(*account);
    state->set_account(record);
    (void)events::emit_account(app, record);
    return std::optional<records::Account>(record);
  }
  // The service no longer accepts the token, so the session ends here too, and that counts as a
  // successful answer. Any other failure, such as a lost network, leaves the token and the known
  // account as they are.
  if (account.error().kind() == vocira_cloud::CloudError::Kind::NotSignedIn) {
    (void)account::sign_out_locally(state);
    (void)events::emit_account(app, std::nullopt);
    return std::optional<records::Account>();
  }
  return Err(pipeline::cloud_error_message(account.error()));
}

void account_sign_in_start(const Services& services, Responder responder) {
  if (!cloud_on(*services.state)) return responder.fail(kCloudUnavailable);
  auto client = account_client(services.state);
  if (!client) return responder.fail(client.error());
  auto reply = client->request_device_code();
  if (!reply) return responder.fail(pipeline::cloud_error_message(reply.error()));
  const DeviceFlow flow = device_flow_from(*reply);
  // Kept before the browser opens, so a poll finds the code even if opening fails. That failure is
  // only logged, because the reply still gives the interface the address and the user code.
  replace_flow(flow);
  if (auto opened = account::seams(*services.state).open_in_browser(flow.verification_url); !opened) {
    commands_log()->warn("could not open the browser: {}", opened.error());
  }
  responder.reply(records::to_json(
      records::SignInStart{flow.user_code, flow.verification_url, flow.expires_in, flow.interval}));
}

void account_sign_in_poll(const Services& services, Responder responder) {
  using records::SignInStatus;
  if (!cloud_on(*services.state)) return responder.fail(kCloudUnavailable);
  std::string device_code;
  {
    // The lock covers just the copy of the code. Holding it during the request would make starting
    // or cancelling a sign-in wait for the network.
    std::lock_guard lock(device_flow_lock);
    // Without a pending flow, because none was started or it was cancelled or finished, the answer
    // is the same as for a code that ran out.
    if (!device_flow) return responder.reply(records::to_json(records::SignInPoll{SignInStatus::Expired, {}}));
    device_code = device_flow->device_code;
  }
  // The token is stored with the address that issued it.
  const std::string address = services.state->settings().cloud_api_base_url();
  // The address is read once and used for both the client and the stored token. Reading the
  // settings again later could pair the token with an address changed during the request.
  auto client = account::client_at(*services.state, address);
  if (!client) return responder.fail(client.error());
  auto outcome = client->poll_device_token(device_code);
  // A failed request keeps the flow, so the next poll can send the same code again.
  if (!outcome) return responder.fail(pipeline::cloud_error_message(outcome.error()));

  namespace poll = vocira_cloud::device_poll;
  if (std::holds_alternative<poll::Pending>(*outcome) || std::holds_alternative<poll::SlowDown>(*outcome)) {
    // The interface sets the pace of polling.
    return responder.reply(records::to_json(records::SignInPoll{SignInStatus::Pending, {}}));
  }
  if (std::holds_alternative<poll::Denied>(*outcome)) {
    replace_flow(std::nullopt);
    return responder.reply(records::to_json(records::SignInPoll{SignInStatus::Denied, {}}));
  }
  if (std::holds_alternative<poll::Expired>(*outcome)) {
    replace_flow(std::nullopt);
    return responder.reply(records::to_json(records::SignInPoll{SignInStatus::Expired, {}}));
  }
  const std::string token = std::get<poll::Granted>(*outcome).access_token;
  // Storing comes first: if it fails, the state never receives the token and the user gets the
  // error.
  if (auto stored = account::seams(*services.state).store_token(token, address); !stored)
    return responder.fail(stored.error());
  services.state->set_token(token);
  auto account = client->me(token);
  if (!account) return responder.fail(pipeline::cloud_error_message(account.error()));
  const auto record = to_record(*account);
  services.state->set_account(record);
  replace_flow(std::nullopt);
  (void)events::emit_account(*services.app, record);
  responder.reply(records::to_json(records::SignInPoll{SignInStatus::Done, record}));
}

Reply account_sign_in_cancel(const Services&) {
  replace_flow(std::nullopt);
  return nullptr;
}

void account_sign_out(const Services& services, Responder responder) {
  // With the cloud off this succeeds without doing anything, while the sign-in commands fail in
  // that case.
  if (!cloud_on(*services.state)) return responder.reply(nullptr);
  // Read before the local sign-out, which clears the session; the remote sign-out below still
  // needs it.
  const auto token = services.state->token();
  auto cleared = account::sign_out_locally(services.state);
  (void)events::emit_account(*services.app, std::nullopt);
  if (token) {
    if (auto client = account_client(services.state)) {
      // The service is told last and its failure is only logged, so being offline cannot keep the
      // user signed in on this computer.
      if (auto failed = client->sign_out(*token)) {
        commands_log()->warn("remote sign-out failed: {}", failed->display());
      }
    }
  }
  // Signed out here either way; the user hears that the stored token is
  // still there (its removal is retried at the next start).
  if (!cleared) return responder.fail(cleared.error());
  responder.reply(nullptr);
}

Reply get_account(const Services& services) { return records::to_json(services.state->account()); }

void refresh_account(const Services& services, Responder responder) {
  auto synced = sync_account(*services.app, services.state);
  if (!synced) return responder.fail(synced.error());
  responder.reply(records::to_json(*synced));
}

}  // namespace vocira_desktop_lib::commands
