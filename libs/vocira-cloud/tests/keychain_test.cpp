#include "vocira/cloud/keychain.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vocira_cloud::keychain {
namespace {

// Runs only inside a private desktop session with a keyring daemon.
class Keychain : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VOCIRA_TEST_KEYRING")) GTEST_SKIP() << "needs tools/testenv/run-in-desktop.sh --keyring";
  }
  const std::string service_ = "app.vocira.Vocira.test";
};

TEST_F(Keychain, StoreReplaceLoadAndClear) {
  ASSERT_TRUE(clear(service_));
  EXPECT_EQ(load(service_), std::nullopt);
  ASSERT_TRUE(store("first", service_));
  ASSERT_TRUE(store("second", service_));
  EXPECT_EQ(load(service_), std::optional<std::string>("second"));
  EXPECT_TRUE(clear(service_));
  EXPECT_TRUE(clear(service_));
  EXPECT_EQ(load(service_), std::nullopt);
  ASSERT_TRUE(store("", service_));
  EXPECT_EQ(load(service_), std::nullopt);
  EXPECT_TRUE(clear(service_));
}

}  // namespace
}  // namespace vocira_cloud::keychain
