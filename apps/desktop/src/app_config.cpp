#include "vocira/desktop/app_config.hpp"

namespace vocira_desktop_lib::config {

std::string content_security_policy(std::string_view analytics_origin) {
  std::string policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; font-src 'self' data:; connect-src 'self'";
  if (!analytics_origin.empty()) {
    policy += ' ';
    policy += analytics_origin;
  }
  return policy;
}

bool is_own_page(std::string_view uri) {
  // The origin must end exactly at the path's slash: "vocira://app.evil/" is not ours.
  return uri.size() > kPageOrigin.size() && uri.substr(0, kPageOrigin.size()) == kPageOrigin &&
         uri[kPageOrigin.size()] == '/';
}

}  // namespace vocira_desktop_lib::config
