// The user's settings record and its file settings.json.
//
// Reading is tolerant and never fails: a missing file gives the defaults
// silently; a file that cannot be used is logged (target
// "vocira_core::settings"), moved aside, and gives the defaults as a whole.
// Saving is atomic and the file is private to the user (0600). The file is
// pretty JSON with the keys in member order and no trailing line feed; the
// interface gets the same keys in compact form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocira/core/damaged_file.hpp"
#include "vocira/core/json.hpp"
#include "vocira/core/result.hpp"
#include "vocira/core/switches.hpp"

namespace vocira_core::settings {

inline constexpr std::string_view kLogTarget = "vocira_core::settings";
inline constexpr std::string_view kDefaultShortcut = "Ctrl+Alt+Space";
// Far above any real settings file; a bigger one is neither read nor written.
inline constexpr std::uint64_t kReadLimit = 16ull << 20;

// Hold the shortcut to record, release to finish ("push-to-talk"); or press
// once to start and again to finish ("toggle").
enum class Activation { PushToTalk, Toggle };
// Dictations transcribed on this computer ("local") or by the cloud service
// ("vocira-cloud").
enum class EngineKind { Local, Cloud };

// The base address of the cloud service's API when neither the environment
// nor the settings name one (a build setting).
std::string_view default_cloud_api_base();

// The feature values that clamping depends on; by default the process's
// switches.
struct AvailableFeatures {
  bool cloud = false;
  bool above_memory_floor = false;
  static AvailableFeatures of_this_process();
};

struct Settings {
  bool onboarded = false;
  std::string shortcut{kDefaultShortcut};
  Activation activation = Activation::PushToTalk;
  std::string language = "auto";
  EngineKind engine = EngineKind::Local;
  std::string local_model = "small";
  std::optional<std::string> cloud_api_base;
  bool polish = false;
  bool remove_fillers = true;
  std::vector<std::string> vocabulary;
  bool paste_trailing_space = true;
  bool sounds = true;
  bool launch_at_login = false;
  std::optional<std::string> input_device;  // none: the system's default input
  bool analytics_enabled = true;
  bool wispr_import_dismissed = false;
  bool keep_meeting_audio = false;
  bool meeting_summaries = false;

  bool operator==(const Settings&) const = default;

  static Settings defaults() { return Settings{}; }

  // Reads the file, falls back to the defaults as described above, clamps to
  // the available features and replaces a shortcut that no longer parses with
  // the default one (in memory only). Never fails. A file that exists but
  // cannot be used (unreadable, over the read limit, not UTF-8, not a valid
  // settings object) is moved aside before anything can save over it, and
  // the result says where it went.
  static Loaded<Settings> load(const std::filesystem::path& path);
  static Loaded<Settings> load(const std::filesystem::path& path, const AvailableFeatures& features);
  // The reading rules of load on bytes already read, touching no file;
  // nothing for a file that could not be read.
  static Settings load_content(std::optional<std::string_view> content, const AvailableFeatures& features);

  // Reads a settings object: missing keys take their defaults, unknown keys
  // are ignored, wrong types and unknown activation words are errors, and a
  // value that is not an object is refused ("... expected struct Settings").
  static Result<Settings> from_json(const json::Json& value);

  // Writes the pretty form atomically with mode 0600, creating the folder.
  // A record too large for load to read back is refused and nothing is
  // written. The error is the underlying file error's text.
  Status save(const std::filesystem::path& path) const;

  json::Json to_json_value() const;
  // The compact form sent to the interface.
  Result<std::string> to_json() const;
  // The pretty form of the file.
  std::string to_pretty_json() const;

  // The vocabulary entries trimmed, blank ones dropped, joined with ", ";
  // nothing when no entry remains.
  std::optional<std::string> vocabulary_prompt() const;

  // The cloud service address in use, without trailing slashes: the
  // environment override, else cloudApiBase when not blank, else the default.
  std::string cloud_api_base_url() const;
  std::string cloud_api_base_url(const std::optional<std::string>& override_base, std::string_view default_base) const;

  // Switches off what this build or this computer does not offer, logging
  // each change that the user would notice.
  void clamp_to_available_features();
  void clamp_to_available_features(const AvailableFeatures& features);
};

}  // namespace vocira_core::settings

namespace vocira_core {
using settings::Settings;
}  // namespace vocira_core
