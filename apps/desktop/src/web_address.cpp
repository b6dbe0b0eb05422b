/*
 * Opens http and https addresses in the user's browser through xdg-open, and refuses other text
 * before a process is started.
 */
#include "vocira/desktop/web_address.hpp"

#include <string>

#include "vocira/core/spawn.hpp"

namespace vocira_desktop_lib {
namespace {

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

bool is_web_address(std::string_view url) {
  if (!starts_with_ascii_nocase(url, "http://") && !starts_with_ascii_nocase(url, "https://")) return false;
  // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as control
  // characters.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

vocira_core::Status open_web_address(std::string_view url) {
  if (!is_web_address(url)) return vocira_core::Err(std::string("Only web addresses can be opened."));
  if (auto started = vocira_core::spawn::start_detached({"xdg-open", std::string(url)}); !started) {
    return vocira_core::Err("could not start xdg-open: " + started.error());
  }
  return {};
}

}  // namespace vocira_desktop_lib
