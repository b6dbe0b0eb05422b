/*
 * Keeps the session token in the Secret Service through libsecret's blocking calls. Lookups and
 * deletions match on service and account only, while the address is extra data on the item, so one
 * token is held per service whatever address issued it. Errors from libsecret are turned into text
 * and freed here; load logs them, store and clear return them.
 */
#include "vocira/cloud/keychain.hpp"

#include <libsecret/secret.h>

#include "vocira/core/log.hpp"

namespace vocira_cloud::keychain {

namespace {

constexpr char kAccount[] = "session-token";
constexpr char kApiBase[] = "api-base";

// Built once, on first use, and kept for the whole program, so the pointer handed to libsecret
// stays valid.
const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema s{};
    s.name = "app.vocira.Vocira.SessionToken";
    // Items are matched by their attributes alone, so one saved under another schema name is found
    // too.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {kApiBase, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &kSchema;
}

// Takes over the error and frees it, so the caller must not use it again. Null is accepted and
// gives "unknown error".
std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

void log_none(const std::string& why) {
  vocira_core::log::logger("vocira_cloud::keychain")->debug("no Vocira Cloud token in the keychain: {}", why);
}

// The token and address of one found item.
std::optional<StoredToken> read_item(SecretRetrievable* item) {
  GError* error = nullptr;
  SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &error);
  if (error || !value) {
    log_none("keychain unavailable: " + take_message(error));
    return std::nullopt;
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Copied by length before the value is released, because the bytes belong to the value.
  std::string token(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  secret_value_unref(value);
  // With an explicit length, a NUL byte inside the token fails this test as well.
  if (!g_utf8_validate(token.data(), static_cast<gssize>(token.size()), nullptr)) {
    log_none("the stored token is not UTF-8");
    return std::nullopt;
  }
  if (token.empty()) return std::nullopt;
  StoredToken stored{std::move(token), {}};
  if (GHashTable* attributes = secret_retrievable_get_attributes(item)) {
    // The string found belongs to the table, so it is copied before the table is released. Without
    // the attribute api_base stays empty.
    if (const auto* base = static_cast<const gchar*>(g_hash_table_lookup(attributes, kApiBase))) stored.api_base = base;
    g_hash_table_unref(attributes);
  }
  return stored;
}

// Removes every item of the service, whatever its address; none is fine.
// The platform's text on failure.
std::optional<std::string> clear_items(const std::string& service_name) {
  GError* error = nullptr;
  // The call returns false without an error when nothing matched, so only the error is tested.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service_name.c_str(), "account", kAccount, nullptr);
  if (error) return take_message(error);
  return std::nullopt;
}

}  // namespace

std::optional<StoredToken> load(std::string_view service) {
  const std::string service_name(service);
  GError* error = nullptr;
  // Loads the secret along with the item and may ask the user to unlock the keyring. Without the
  // flag for all matches, the search returns one item at most.
  GList* found = secret_password_search_sync(
      schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS | SECRET_SEARCH_UNLOCK), nullptr, &error,
      "service", service_name.c_str(), "account", kAccount, nullptr);
  if (error) {
    log_none("keychain unavailable: " + take_message(error));
    return std::nullopt;
  }
  if (!found) {
    log_none("no such item");
    return std::nullopt;
  }
  auto stored = read_item(SECRET_RETRIEVABLE(found->data));
  g_list_free_full(found, g_object_unref);
  return stored;
}

// The old item is deleted before the new one is saved, so a failed save leaves no token stored,
// and a failed deletion stops before saving.
vocira_core::Status store(std::string_view token, std::string_view api_base, std::string_view service) {
  const std::string service_name(service);
  // One item only: an older one, for another address or without one, goes.
  if (auto failed = clear_items(service_name)) {
    return vocira_core::Err("could not save the sign-in to the keychain: " + *failed);
  }
  // libsecret takes NUL-terminated strings, which a string_view does not promise.
  const std::string base(api_base);
  const std::string secret(token);
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Vocira Cloud sign-in",
                                                     secret.c_str(), nullptr, &error, "service", service_name.c_str(),
                                                     "account", kAccount, kApiBase, base.c_str(), nullptr);
  if (error || !stored)
    return vocira_core::Err("could not save the sign-in to the keychain: " + take_message(error));
  return {};
}

vocira_core::Status clear(std::string_view service) {
  if (auto failed = clear_items(std::string(service))) {
    return vocira_core::Err("could not clear the keychain entry: " + *failed);
  }
  return {};
}

}  // namespace vocira_cloud::keychain
