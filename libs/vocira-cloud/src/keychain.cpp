#include "vocira/cloud/keychain.hpp"

#include <libsecret/secret.h>

#include "vocira/core/log.hpp"

namespace vocira_cloud::keychain {

namespace {

constexpr char kAccount[] = "session-token";

const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema s{};
    s.name = "app.vocira.Vocira.SessionToken";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &kSchema;
}

std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::optional<std::string> load(std::string_view service) {
  const std::string service_name(service);
  GError* error = nullptr;
  gchar* password = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_name.c_str(),
                                                "account", kAccount, nullptr);
  if (error) {
    vocira_core::log::logger("vocira_cloud::keychain")
        ->debug("no Vocira Cloud token in the keychain: keychain unavailable: {}", take_message(error));
    return std::nullopt;
  }
  if (!password) {
    vocira_core::log::logger("vocira_cloud::keychain")
        ->debug("no Vocira Cloud token in the keychain: no such item");
    return std::nullopt;
  }
  std::string token(password);
  secret_password_free(password);
  if (!g_utf8_validate(token.data(), static_cast<gssize>(token.size()), nullptr)) {
    vocira_core::log::logger("vocira_cloud::keychain")
        ->debug("no Vocira Cloud token in the keychain: the stored token is not UTF-8");
    return std::nullopt;
  }
  if (token.empty()) return std::nullopt;
  return token;
}

vocira_core::Status store(std::string_view token, std::string_view service) {
  const std::string service_name(service);
  const std::string secret(token);
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Vocira Cloud sign-in", secret.c_str(), nullptr,
                                 &error, "service", service_name.c_str(), "account", kAccount, nullptr);
  if (error || !stored)
    return vocira_core::Err("could not save the sign-in to the keychain: " + take_message(error));
  return {};
}

vocira_core::Status clear(std::string_view service) {
  const std::string service_name(service);
  GError* error = nullptr;
  // Removes every matching item; finding none is not an error.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service_name.c_str(), "account", kAccount, nullptr);
  if (error) return vocira_core::Err("could not clear the keychain entry: " + take_message(error));
  return {};
}

}  // namespace vocira_cloud::keychain
