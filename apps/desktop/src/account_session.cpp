#include "vocira/desktop/account_session.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>

#include "vocira/cloud/keychain.hpp"
#include "vocira/core/log.hpp"
#include "vocira/core/switches.hpp"
#include "vocira/desktop/account_commands.hpp"
#include "vocira/desktop/info_commands.hpp"
#include "vocira/desktop/state.hpp"

extern char** environ;

namespace vocira_desktop_lib::account {
namespace {

std::mutex seams_mutex;
std::optional<Seams> installed;

auto commands_log() { return vocira_core::log::logger("vocira_desktop_lib::commands"); }

std::filesystem::path removal_marker(const AppState& state) { return state.data_dir / kRemovalPendingFile; }

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() <= prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Seams default_seams() {
  return Seams{
      vocira_core::settings::cloud_available,
      [] { return vocira_cloud::keychain::load(); },
      [](std::string_view token) { return vocira_cloud::keychain::store(token); },
      [] { return vocira_cloud::keychain::clear(); },
      open_web_address,
      vocira_cloud::ConnectionOptions{},
  };
}

void set_seams(Seams next) {
  std::lock_guard lock(seams_mutex);
  installed = std::move(next);
}

Seams seams() {
  std::lock_guard lock(seams_mutex);
  if (!installed) installed = default_seams();
  return *installed;
}

vocira_core::Status open_web_address(std::string_view url) {
  // Only web addresses, so the opener never sees an option or a local file.
  if (!starts_with_ascii_nocase(url, "http://") && !starts_with_ascii_nocase(url, "https://")) {
    return vocira_core::Err("not a web address: " + std::string(url));
  }
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return vocira_core::Err(std::string("the address holds control characters"));
  }
  std::string address(url);
  char program[] = "xdg-open";
  char* argv[] = {program, address.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return vocira_core::Err(std::string("could not start xdg-open: ") + std::strerror(error));
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

vocira_core::Result<vocira_cloud::AccountClient> client_for(const std::shared_ptr<AppState>& state) {
  auto client = vocira_cloud::AccountClient::create(state->settings().cloud_api_base_url(), seams().connection);
  if (!client) return vocira_core::Err(client.error().display());
  return std::move(*client);
}

vocira_core::Status sign_out_locally(const std::shared_ptr<AppState>& state) {
  vocira_core::Status outcome;
  const auto s = seams();
  if (s.cloud_available()) {
    if (auto cleared = s.clear_token(); !cleared) {
      commands_log()->warn("{}", cleared.error());
      // Never the token itself: only that one is left to remove.
      std::ofstream(removal_marker(*state)).put('\n');
      outcome = vocira_core::Err(cleared.error());
    } else {
      std::error_code ignored;
      std::filesystem::remove(removal_marker(*state), ignored);
    }
  }
  state->clear_session();
  return outcome;
}

void start(AppHandle& app, const std::shared_ptr<AppState>& state, boost::asio::io_context& runtime) {
  commands::set_portal_url_for([](std::string_view base) { return vocira_cloud::account::portal_url_for(base); });
  const auto s = seams();
  if (!s.cloud_available()) return;
  std::error_code error;
  if (std::filesystem::exists(removal_marker(*state), error)) {
    if (auto cleared = s.clear_token(); !cleared) {
      commands_log()->warn("{}", cleared.error());
      return;
    }
    std::filesystem::remove(removal_marker(*state), error);
    return;
  }
  auto token = s.load_token();
  if (!token) return;
  state->set_token(std::move(token));
  boost::asio::post(runtime, [app = &app, state] {
    if (auto synced = commands::sync_account(*app, state); !synced) {
      commands_log()->info("account refresh skipped: {}", synced.error());
    }
  });
}

}  // namespace vocira_desktop_lib::account
