// Service frames of the realtime socket and the account API's reply bodies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vocira/cloud/account.hpp"
#include "vocira/cloud/protocol.hpp"
#include "vocira/cloud/url.hpp"

// Passes the same bytes to every parser and ignores the results, since rejecting malformed input
// is normal; a run fails only on a crash, hang or sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The view may be empty and has no terminating zero, so parsers must respect its length.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vocira_cloud::protocol::read_server_message(text);
  (void)vocira_cloud::read_api_error(500, text);
  (void)vocira_cloud::read_oauth_error(text);
  (void)vocira_cloud::read_device_code_response(text);
  (void)vocira_cloud::read_device_token_response(text);
  (void)vocira_cloud::read_account(text);
  (void)vocira_cloud::read_polish_response(text);
  (void)vocira_cloud::parse_url(text);
  return 0;
}
