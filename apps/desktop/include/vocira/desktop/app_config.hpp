// The application's fixed configuration: names, version and the policy its
// pages run under.
#pragma once

#include <string>
#include <string_view>

namespace vocira_desktop_lib::config {

inline constexpr std::string_view kProductName = "Vocira";
// The project version in the top CMakeLists.txt; the package takes it too.
inline constexpr std::string_view kVersion = VOCIRA_VERSION;
// Names the data and configuration folders, the keyring item and the
// single-instance bus name.
inline constexpr std::string_view kAppId = "app.vocira.Vocira";

// Our pages are served as vocira://app/<path>; nothing else may use the bridge.
inline constexpr std::string_view kScheme = "vocira";
inline constexpr std::string_view kPageOrigin = "vocira://app";
inline constexpr std::string_view kStartPage = "vocira://app/index.html";

// Window labels the interface tells apart.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kOverlayWindow = "overlay";

// The content security policy of every page. `analytics_origin` is added to
// connect-src only when analytics is configured (not empty).
std::string content_security_policy(std::string_view analytics_origin = {});

// True for an address on our own page origin ("vocira://app/...").
bool is_own_page(std::string_view uri);

}  // namespace vocira_desktop_lib::config
