// The stored copy of the session token: one Secret Service item with the
// attributes service = the application identifier, account = "session-token".
// The token is never written anywhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vocira/core/result.hpp"

namespace vocira_cloud::keychain {

// The application identifier the item is filed under.
inline constexpr std::string_view kService = "app.vocira.Vocira";

// The token, or nothing when there is none, it is empty, or the Secret
// Service cannot be reached (logged at debug level).
std::optional<std::string> load(std::string_view service = kService);
// Creates the item or replaces its password.
vocira_core::Status store(std::string_view token, std::string_view service = kService);
// Deletes the item; no item is success.
vocira_core::Status clear(std::string_view service = kService);

}  // namespace vocira_cloud::keychain
