/*
 * Checks storing, loading and clearing a sign-in against a real keyring through libsecret. The
 * tests share one service name, so each clears it before it starts and again at the end. Items are
 * also counted directly in the keyring, because load() alone would not reveal a leftover
 * duplicate.
 */
#include "vocira/cloud/keychain.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "keyring_support.hpp"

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

// How many items the service holds.
unsigned items_of(const std::string& service) {
  SecretSchema any{};
  any.name = "app.vocira.Vocira.SessionToken";
  // Matches on the attributes alone, so items saved under another schema name are counted as well.
  any.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  any.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  GError* error = nullptr;
  // Without SECRET_SEARCH_ALL the search stops at one match, and a duplicate would go unnoticed.
  GList* found =
      secret_password_search_sync(&any, SECRET_SEARCH_ALL, nullptr, &error, "service", service.c_str(), nullptr);
  EXPECT_EQ(error, nullptr);
  const unsigned count = g_list_length(found);
  g_list_free_full(found, g_object_unref);
  return count;
}

TEST_F(Keychain, StoreReplaceLoadAndClear) {
  ASSERT_TRUE(clear(service_));
  EXPECT_EQ(load(service_), std::nullopt);
  ASSERT_TRUE(store("first", "https://api.one.example", service_));
  ASSERT_TRUE(store("second", "https://api.two.example", service_));
  EXPECT_EQ(load(service_), (StoredToken{"second", "https://api.two.example"}));
  EXPECT_EQ(items_of(service_), 1u);
  EXPECT_TRUE(clear(service_));
  // Clearing when nothing is stored must also succeed.
  EXPECT_TRUE(clear(service_));
  EXPECT_EQ(load(service_), std::nullopt);
  // An empty token can be stored but loads as no sign-in at all.
  ASSERT_TRUE(store("", "https://api.one.example", service_));
  EXPECT_EQ(load(service_), std::nullopt);
  EXPECT_TRUE(clear(service_));
}

TEST_F(Keychain, ItemWithoutAnAddressLoadsWithNoneAndIsReplacedByTheNextSignIn) {
  ASSERT_TRUE(clear(service_));
  ASSERT_TRUE(testing::store_without_address(service_, "old"));
  EXPECT_EQ(load(service_), (StoredToken{"old", ""}));
  // The planted item has different attributes from a new one, so a store that only overwrote an
  // exact match would leave two items.
  ASSERT_TRUE(store("new", "https://api.one.example", service_));
  EXPECT_EQ(load(service_), (StoredToken{"new", "https://api.one.example"}));
  EXPECT_EQ(items_of(service_), 1u) << "the old item went with the store";
  ASSERT_TRUE(clear(service_));
  EXPECT_EQ(items_of(service_), 0u);
}

}  // namespace
}  // namespace vocira_cloud::keychain
