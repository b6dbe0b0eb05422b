// The stored copy of the session token: one Secret Service item with the
// attributes service = the application identifier, account =
// "session-token" and api-base = the service address the token was issued
// by. The token is never written anywhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vocira/core/result.hpp"

namespace vocira_cloud::keychain {

// The application identifier the item is filed under.
inline constexpr std::string_view kService = "app.vocira.Vocira";

struct StoredToken {
  std::string token;
  // The service address it was issued by; empty for an item saved before
  // the address was kept with it.
  std::string api_base;
  bool operator==(const StoredToken&) const = default;
};

// The stored token, or nothing when there is none, it is empty, or the
// Secret Service cannot be reached (logged at debug level).
std::optional<StoredToken> load(std::string_view service = kService);
// Replaces whatever is stored with this token, issued by `api_base`.
vocira_core::Status store(std::string_view token, std::string_view api_base, std::string_view service = kService);
// Deletes the item; no item is success.
vocira_core::Status clear(std::string_view service = kService);

}  // namespace vocira_cloud::keychain
