// Keyring items as tests need to plant them.
#pragma once

#include <libsecret/secret.h>

#include <string>

namespace vocira_cloud::testing {

// Stores a sign-in as versions that did not keep the service address did:
// without the api-base attribute. True when the keyring took it.
inline bool store_without_address(const std::string& service, const char* token) {
  SecretSchema old{};
  old.name = "app.vocira.Vocira.SessionToken";
  old.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  old.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  old.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  GError* error = nullptr;
  const bool stored =
      secret_password_store_sync(&old, SECRET_COLLECTION_DEFAULT, "Vocira Cloud sign-in", token, nullptr, &error,
                                 "service", service.c_str(), "account", "session-token", nullptr);
  if (error) g_error_free(error);
  return stored;
}

}  // namespace vocira_cloud::testing
