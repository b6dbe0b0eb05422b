// The stored sign-in against a real keyring and a loopback service that
// records what it receives. Runs only when its integration test sets
// VOCIRA_TEST_KEYRING (desktop.account_keyring).
#include <cstdlib>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "../../../libs/vocira-cloud/tests/keyring_support.hpp"
#include "cloud_test_support.hpp"
#include "vocira/cloud/keychain.hpp"

namespace vocira_desktop_lib {
namespace {

using vocira_cloud::testing::HttpAnswer;
using vocira_cloud::testing::HttpExchange;

class AccountKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VOCIRA_TEST_KEYRING")) GTEST_SKIP() << "runs in its integration test only";
    ASSERT_TRUE(vocira_cloud::keychain::clear());
    service.on_http([](const HttpExchange& exchange) {
      if (exchange.target == "/v1/me") return HttpAnswer{200, R"({"email":"kay@example.test"})"};
      return HttpAnswer{404, "", "text/plain"};
    });
  }
  void TearDown() override { (void)vocira_cloud::keychain::clear(); }

  // Starts as the program does, with `service` as the address in use.
  std::shared_ptr<AppState> start() {
    auto state = testing::cloud_state(dir, service.base());
    auto seams = account::default_seams();
    seams.cloud_available = [] { return true; };
    state->seams.account = std::make_shared<account::Seams>(std::move(seams));
    boost::asio::io_context runtime;
    account::start(testing::lasting_app(), state, runtime.get_executor());
    runtime.run();
    return state;
  }

  // Every Authorization header the service received.
  std::vector<std::string> authorizations() const {
    std::vector<std::string> seen;
    for (const auto& request : service.requests()) {
      if (auto found = request.headers.find("authorization"); found != request.headers.end()) {
        seen.push_back(found->second);
      }
    }
    return seen;
  }

  vocira_cloud::testing::FakeService service;
  vocira_test::TempDir dir;
};

TEST_F(AccountKeyring, TokenGoesOnlyToTheAddressThatIssuedIt) {
  ASSERT_TRUE(vocira_cloud::keychain::store("tok-here", service.base()));
  auto state = start();
  EXPECT_EQ(state->token(), "tok-here");
  EXPECT_EQ(authorizations(), std::vector<std::string>{"Bearer tok-here"});
}

TEST_F(AccountKeyring, TokenOfAnotherAddressIsNeverSentAndIsRemoved) {
  ASSERT_TRUE(vocira_cloud::keychain::store("tok-elsewhere", "https://api.vocira.example"));
  auto state = start();
  EXPECT_FALSE(state->token());
  EXPECT_EQ(vocira_cloud::keychain::load(), std::nullopt);
  EXPECT_TRUE(authorizations().empty());
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(AccountKeyring, TokenStoredWithoutAnAddressIsNeverSent) {
  // As a version that did not keep the address left it.
  ASSERT_TRUE(vocira_cloud::testing::store_without_address("app.vocira.Vocira", "tok-old"));
  auto state = start();
  EXPECT_FALSE(state->token());
  EXPECT_EQ(vocira_cloud::keychain::load(), std::nullopt);
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace vocira_desktop_lib
