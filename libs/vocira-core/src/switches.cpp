/*
 * Works out settings from environment variables, a JSON preferences file and the machine's memory
 * size. The functions ending in `_from` decide from their arguments alone; the cached accessors at
 * the end feed them the real process state and keep the first answer in a function-local static. A
 * variable or file changed after that first call has no effect until the process restarts.
 */
#include "vocira/core/switches.hpp"

#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "vocira/core/atomic_file.hpp"
#include "vocira/core/json.hpp"
#include "vocira/core/unicode.hpp"

namespace vocira_core::settings {

namespace fs = std::filesystem;

namespace {

// A preferences file is a handful of keys; anything bigger is not ours.
constexpr std::uint64_t kPreferencesReadLimit = 1 << 20;

constexpr std::uint64_t kGiB = 1ull << 30;

}  // namespace

// Ignores surrounding white space and ASCII case, so " Yes " is read as "yes" and gives true. An
// empty or unknown word such as "maybe" gives the fallback, not false.
bool parse_flag(std::optional<std::string_view> text, bool fallback) {
  if (!text) return fallback;
  const std::string word = unicode::ascii_lower(unicode::trim(*text));
  if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
  if (word == "0" || word == "no" || word == "off" || word == "false") return false;
  return fallback;
}

// A value that is not valid UTF-8 counts as unset, so callers need not check the encoding again.
std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !unicode::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

fs::path preferences_path() {
  fs::path config;
  // A relative or empty XDG_CONFIG_HOME is skipped in favour of HOME; otherwise the path would
  // depend on the working directory.
  if (auto xdg = environment_variable("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    config = *xdg;
  } else if (auto home = environment_variable("HOME")) {
    config = fs::path(*home) / ".config";
  } else {
    config = ".config";
  }
  return config / kApplicationId / "preferences.json";
}

std::string meetings_off_message() {
  return fmt::format("Meetings are off (`VOCIRA_MEETINGS=1`, or \"MeetingsEnabled\": true in {}, then restart Vocira)",
                     preferences_path().string());
}

std::optional<std::string> cloud_api_base_override_from(std::optional<std::string_view> env_value) {
  if (!env_value) return std::nullopt;
  std::string trimmed = unicode::trim(*env_value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Only a JSON boolean true turns meetings on. A file that can't be read or parsed, a missing key,
// the string "true" or the number 1 all give false.
bool meetings_user_default_from(const fs::path& preferences_file) {
  auto text = read_file(preferences_file, kPreferencesReadLimit);
  if (!text) return false;
  auto document = json::parse_strict(*text);
  if (!document || !document->is_object()) return false;
  const auto it = document->find("MeetingsEnabled");
  return it != document->end() && it->is_boolean() && it->get<bool>();
}

bool meetings_enabled_from(std::optional<std::string_view> env_value, bool user_default) {
  return parse_flag(env_value, user_default);
}

bool above_memory_floor_from(std::optional<std::uint64_t> total_memory_bytes) {
  // An unknown memory size counts as below the floor.
  if (!total_memory_bytes) return false;
  // Rounds up to whole GiB, because the reported size is usually a little under the installed one:
  // 7.6 GiB gives 7 + 1 = 8. Testing the remainder avoids the overflow that adding kGiB - 1 first
  // could cause.
  const std::uint64_t whole_gib = *total_memory_bytes / kGiB + (*total_memory_bytes % kGiB != 0 ? 1 : 0);
  return whole_gib >= kMemoryFloorBytes / kGiB;
}

std::optional<std::uint64_t> total_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

// Function-local statics are initialised once, and concurrent first callers
// wait for that initialisation.
const std::optional<std::string>& cloud_api_base_override() {
  static const std::optional<std::string> value = [] {
    const auto env = environment_variable("VOCIRA_CLOUD_API_BASE");
    // The view borrows from env, which lives until the lambda returns; the result is an owned
    // string, so nothing points into env afterwards.
    return cloud_api_base_override_from(env ? std::optional<std::string_view>(*env) : std::nullopt);
  }();
  return value;
}

bool cloud_available() {
  static const bool value = [] {
    const auto env = environment_variable("VOCIRA_CLOUD");
    return parse_flag(env ? std::optional<std::string_view>(*env) : std::nullopt, false);
  }();
  return value;
}

bool meetings_enabled() {
  static const bool value = [] {
    // The preferences are read even when the variable decides.
    const bool user_default = meetings_user_default_from(preferences_path());
    const auto env = environment_variable("VOCIRA_MEETINGS");
    // A recognised word in the variable beats the preference in both directions: "0" turns
    // meetings off even when the file says true.
    return meetings_enabled_from(env ? std::optional<std::string_view>(*env) : std::nullopt, user_default);
  }();
  return value;
}

bool above_memory_floor() {
  static const bool value = above_memory_floor_from(total_memory_bytes());
  return value;
}

}  // namespace vocira_core::settings
