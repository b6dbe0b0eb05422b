// Process-wide feature switches: which features this run offers.
//
// Each accessor works its value out at the first call (once, thread-safe)
// and returns the same value for the rest of the process, so a change of the
// environment or of the preferences file takes effect only after a restart.
// The *_from functions are the pure decisions behind them, for tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vocira_core::settings {

// Names the data, configuration and secret-store entries of the application.
inline constexpr std::string_view kApplicationId = "app.vocira.Vocira";

// Override of the cloud service address: VOCIRA_CLOUD_API_BASE, trimmed,
// when not empty.
const std::optional<std::string>& cloud_api_base_override();
// The cloud engine, sign-in and polish: VOCIRA_CLOUD as a flag, default off.
bool cloud_available();
// The meetings feature: VOCIRA_MEETINGS as a flag; when it says nothing, the
// key "MeetingsEnabled" of preferences_path(); else off.
bool meetings_enabled();
// Whether installed memory is enough for meeting summaries (8 GiB).
bool above_memory_floor();

// Reads a switch word: "1", "on", "yes", "true" (true) and "0", "no", "off",
// "false" (false), after trimming white space and lower-casing ASCII letters.
// No text, a blank text or any other word gives `fallback`.
bool parse_flag(std::optional<std::string_view> text, bool fallback);

// An environment variable; unset or not valid UTF-8 reads as nothing.
std::optional<std::string> environment_variable(const char* name);

// $XDG_CONFIG_HOME/app.vocira.Vocira/preferences.json, with XDG_CONFIG_HOME
// defaulting to ~/.config.
std::filesystem::path preferences_path();

// Log text for the meetings switch when it is off: how to turn it on here.
std::string meetings_off_message();

std::optional<std::string> cloud_api_base_override_from(std::optional<std::string_view> env_value);
// True only when the preferences file is a JSON object whose key
// "MeetingsEnabled" is the boolean true; a missing or damaged file is false.
bool meetings_user_default_from(const std::filesystem::path& preferences_file);
bool meetings_enabled_from(std::optional<std::string_view> env_value, bool user_default);

inline constexpr std::uint64_t kMemoryFloorBytes = 8ull << 30;
// The kernel's total (MemTotal) leaves out memory the firmware and kernel
// keep, so an 8 GB machine reports about 7.6 GiB. Rounding up to whole GiB
// gives back the installed size, which is compared with the floor.
bool above_memory_floor_from(std::optional<std::uint64_t> total_memory_bytes);
// The kernel's total memory in bytes, or nothing when it cannot be read.
std::optional<std::uint64_t> total_memory_bytes();

}  // namespace vocira_core::settings
