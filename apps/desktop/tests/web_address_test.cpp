/*
 * Runs a table of addresses through is_web_address and, for those it must refuse, checks that
 * open_web_address fails with its fixed error text. Addresses that count as web addresses are only
 * classified and never passed to open_web_address, so running the test opens none of them.
 */
#include "vocira/desktop/web_address.hpp"

#include <gtest/gtest.h>

namespace vocira_desktop_lib {
namespace {

TEST(WebAddress, OnlyHttpAndHttpsAddressesWithoutControlCharactersAreOpened) {
  struct Case {
    std::string_view url;
    bool web;
  };
  const Case cases[] = {
      {"https://vocira.example/activate", true},
      {"HTTP://vocira.example/", true},
      {"https://", false},  // nothing after the scheme
      {"file:///etc/passwd", false},
      {"--help", false},
      {"javascript:alert(1)", false},
      {"https://vocira.example/\nrm", false},
      {"https://vocira.example/\x7f", false},
      {"", false},
  };
  for (const auto& [url, web] : cases) {
    EXPECT_EQ(is_web_address(url), web) << url;
    if (!web) {
      auto opened = open_web_address(url);
      ASSERT_FALSE(opened) << url;
      EXPECT_EQ(opened.error(), "Only web addresses can be opened.");
    }
  }
}

}  // namespace
}  // namespace vocira_desktop_lib
