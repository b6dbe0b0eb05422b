// Connection settings shared by the account client and the stream session.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vocira_cloud {

struct ConnectionOptions {
  // Whole request: connecting, sending, waiting and reading the reply.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  // How long finish waits for the session's final result.
  std::chrono::milliseconds finish_timeout{std::chrono::seconds(15)};
  // A PEM file of certificates trusted besides the system store (a private
  // deployment or a test CA). Verification itself is never switched off.
  std::optional<std::string> extra_ca_file;
};

}  // namespace vocira_cloud
