/*
 * Holds two helpers of the desktop configuration to literal expectations: which page addresses
 * count as the app's own, and the full text of the content security policy, with and without an
 * extra address to connect to.
 */
#include "vocira/desktop/app_config.hpp"

#include <gtest/gtest.h>

namespace vocira_desktop_lib::config {
namespace {

TEST(DesktopConfig, OnlyOurOriginCountsAsOurPage) {
  const std::pair<const char*, bool> cases[] = {
      {"vocira://app/index.html", true},
      {"vocira://app/", true},
      {"vocira://app/assets/index-1a2b.js?x=1", true},
      {"vocira://app", false},
      {"vocira://app.evil.example/index.html", false},
      {"vocira://apps/index.html", false},
      {"vocira://app@evil/index.html", false},
      {"VOCIRA://app/index.html", false},
      {"https://vocira.app/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (auto [uri, ours] : cases) EXPECT_EQ(is_own_page(uri), ours) << uri;
}

TEST(DesktopConfig, ContentSecurityPolicyInOrder) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "font-src 'self' data:; connect-src 'self'");
  EXPECT_EQ(content_security_policy("https://events.example"),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "font-src 'self' data:; connect-src 'self' https://events.example");
}

}  // namespace
}  // namespace vocira_desktop_lib::config
