/*
 * Turns JSON into a Settings record and back. File text passes a UTF-8 check, a strict parse and a
 * member-by-member read over the defaults; the first bad member rejects the whole text, and
 * loading then falls back to defaults. Both ways of loading end in settle, which fits the record
 * to the available features and checks its shortcut, while from_json returns the members just as
 * they were read. Saving applies the same size limit as loading.
 */
#include "vocira/core/settings.hpp"

#include <fmt/format.h>

#include "vocira/core/atomic_file.hpp"
#include "vocira/core/damaged_file.hpp"
#include "vocira/core/hotkey.hpp"
#include "vocira/core/log.hpp"
#include "vocira/core/unicode.hpp"

#ifndef VOCIRA_CLOUD_DEFAULT_API_BASE
#error "VOCIRA_CLOUD_DEFAULT_API_BASE must be defined by the build"
#endif

namespace vocira_core::settings {

namespace fs = std::filesystem;
using json::Json;

namespace {

// Octal: the owner may read and write, group and others get no access.
constexpr unsigned kPrivateFileMode = 0600;

std::string_view activation_word(Activation a) { return a == Activation::Toggle ? "toggle" : "push-to-talk"; }

// MemberReader::engine compares against the same cloud word, so a change here must be made there
// too, or a saved cloud choice would read back as local.
std::string_view engine_word(EngineKind e) { return e == EngineKind::Cloud ? "vocira-cloud" : "local"; }

// An empty key means that the value as a whole is wrong rather than one of its members; read_text
// relies on this when it works out a position.
struct FieldError {
  std::string key;
  std::string message;
};

// Reads the members one by one into a record of defaults and keeps the
// first error.
class MemberReader {
 public:
  explicit MemberReader(const Json& object) : object_(object) {}

  // Once an error is stored the read methods leave their targets alone, so callers can list the
  // members without checking after each one.
  void boolean(std::string_view key, bool& out) {
    if (error_) return;
    auto r = json::optional_bool(object_, key);
    if (!r) return fail(key, r.error());
    // The outer result tells failure from success, the inner optional tells whether there was a
    // value; without one, out keeps its default.
    if (*r) out = **r;
  }

  void string(std::string_view key, std::string& out) {
    if (error_) return;
    auto r = json::optional_string(object_, key);
    if (!r) return fail(key, r.error());
    if (*r) out = std::move(**r);
  }

  void string_or_null(std::string_view key, std::optional<std::string>& out) {
    if (error_) return;
    auto r = json::optional_string_or_null(object_, key);
    if (!r) return fail(key, r.error());
    // Assigned even when empty, unlike in string(): a member without a text clears what out held
    // before.
    out = std::move(*r);
  }

  void strings(std::string_view key, std::vector<std::string>& out) {
    if (error_) return;
    auto r = json::optional_string_array(object_, key);
    if (!r) return fail(key, r.error());
    if (*r) out = std::move(**r);
  }

  void activation(std::string_view key, Activation& out) {
    // Starting from the word for the current value makes a member without a value fall through to
    // the same variant: a default of Toggle gives "toggle", which maps back to Toggle.
    std::string word(activation_word(out));
    string(key, word);
    // string() may just have failed; going on would test the unchanged word as if it had been
    // read.
    if (error_) return;
    if (word == "push-to-talk") {
      out = Activation::PushToTalk;
    } else if (word == "toggle") {
      out = Activation::Toggle;
    } else {
      fail(key, fmt::format("invalid value for \"{}\": unknown variant \"{}\", expected \"push-to-talk\" or \"toggle\"",
                            key, word));
    }
  }

  // Any string is accepted; only the exact cloud word selects the cloud.
  void engine(std::string_view key, EngineKind& out) {
    std::string word(engine_word(out));
    string(key, word);
    // The comparison is exact, so "Vocira-Cloud" or an unknown engine name selects Local without
    // an error.
    if (!error_) out = word == "vocira-cloud" ? EngineKind::Cloud : EngineKind::Local;
  }

  // Meant for one call after the last member: moving from the optional leaves it engaged, so the
  // reader would still skip further reads.
  std::optional<FieldError> take_error() { return std::move(error_); }

 private:
  void fail(std::string_view key, std::string message) { error_ = FieldError{std::string(key), std::move(message)}; }

  // Borrowed, so the JSON object must outlive the reader.
  const Json& object_;
  std::optional<FieldError> error_;
};

// Members with other names are not looked at. The keys have to match those in to_json_value, or a
// saved setting would come back as its default.
Result<Settings, FieldError> read_members(const Json& value) {
  if (!value.is_object()) {
    return Err(FieldError{"", fmt::format("invalid type: {}, expected struct Settings", json::describe(value))});
  }
  Settings s;
  MemberReader r(value);
  r.boolean("onboarded", s.onboarded);
  r.string("shortcut", s.shortcut);
  r.activation("activation", s.activation);
  r.string("language", s.language);
  r.engine("engine", s.engine);
  r.string("localModel", s.local_model);
  r.string_or_null("cloudApiBase", s.cloud_api_base);
  r.boolean("polish", s.polish);
  r.boolean("removeFillers", s.remove_fillers);
  r.strings("vocabulary", s.vocabulary);
  r.boolean("pasteTrailingSpace", s.paste_trailing_space);
  r.boolean("sounds", s.sounds);
  r.boolean("launchAtLogin", s.launch_at_login);
  r.string_or_null("inputDevice", s.input_device);
  r.boolean("analyticsEnabled", s.analytics_enabled);
  r.boolean("wisprImportDismissed", s.wispr_import_dismissed);
  r.boolean("keepMeetingAudio", s.keep_meeting_audio);
  r.boolean("meetingSummaries", s.meeting_summaries);
  if (auto error = r.take_error()) return Err(std::move(*error));
  return s;
}

// The settings in the file's text, or the reason they cannot be used.
Result<Settings> read_text(std::string_view text) {
  auto document = json::parse_strict(text);
  if (!document) return Err(std::move(document.error()));
  auto settings = read_members(*document);
  if (settings) return std::move(*settings);
  const FieldError& error = settings.error();
  // A wrong top-level value has no key to search for and gets the default position. A named member
  // is looked up in the text again, and if it is not found there the message goes out without a
  // position.
  const auto where = error.key.empty() ? std::optional<json::TextPosition>(json::TextPosition{})
                                       : json::locate_member(text, error.key);
  if (!where) return Err(error.message);
  return Err(fmt::format("{} at line {}, column {}", error.message, where->line, where->column));
}

Result<Settings> read_content(std::string_view content) {
  if (!unicode::is_valid_utf8(content)) return Err(std::string("the file is not UTF-8 text"));
  return read_text(content);
}

// Clamps to the features and replaces a shortcut that no longer parses.
void settle(Settings& settings, const AvailableFeatures& features) {
  settings.clamp_to_available_features(features);
  if (auto parsed = hotkey::parse(settings.shortcut); !parsed) {
    // Moved aside first, because the log line below needs the old text after the default has
    // replaced it.
    const std::string dropped = std::move(settings.shortcut);
    settings.shortcut = std::string(kDefaultShortcut);
    log::logger(kLogTarget)->warn("shortcut “{}” dropped ({}); back to {}", dropped, parsed.error().to_string(),
                                  settings.shortcut);
  }
}

// An absent value becomes an explicit null, so the key still appears in the output.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::string_view default_cloud_api_base() { return VOCIRA_CLOUD_DEFAULT_API_BASE; }

AvailableFeatures AvailableFeatures::of_this_process() { return AvailableFeatures{settings::cloud_available(), settings::above_memory_floor()}; }

Loaded<Settings> Settings::load(const fs::path& path) { return load(path, AvailableFeatures::of_this_process()); }

Loaded<Settings> Settings::load(const fs::path& path, const AvailableFeatures& features) {
  Loaded<Settings> loaded{Settings{}, std::nullopt};
  std::optional<std::string> problem;
  if (auto content = read_file(path, kReadLimit)) {
    if (auto read = read_content(*content)) {
      loaded.value = std::move(*read);
    } else {
      problem = std::move(read.error());
    }
  } else if (is_regular_file_here(path)) {
    // A failed read counts as damage only if a regular file is there. With no file at all, as on a
    // first start, the defaults are used with no warning and nothing is moved aside.
    problem = std::move(content.error());
  }
  if (problem) {
    // Logged before the next line moves the text out of problem.
    log::logger(kLogTarget)->warn("settings unreadable, using defaults: {}", *problem);
    loaded.damaged = keep_damaged_file(path, std::move(*problem));
  }
  // Runs for the defaults too, since they may also ask for features that are not available.
  settle(loaded.value, features);
  return loaded;
}

// Works on text already in memory, so bad content is only logged and there is no file to move
// aside. No content at all means defaults without a warning.
Settings Settings::load_content(std::optional<std::string_view> content, const AvailableFeatures& features) {
  Settings settings;
  if (content) {
    if (auto read = read_content(*content)) {
      settings = std::move(*read);
    } else {
      log::logger(kLogTarget)->warn("settings unreadable, using defaults: {}", read.error());
    }
  }
  settle(settings, features);
  return settings;
}

Result<Settings> Settings::from_json(const Json& value) {
  auto settings = read_members(value);
  // Only the message is passed on; without the source text there is no line or column to add.
  if (!settings) return Err(std::move(settings.error().message));
  return std::move(*settings);
}

Json Settings::to_json_value() const {
  Json j = Json::object();
  j["onboarded"] = onboarded;
  j["shortcut"] = shortcut;
  j["activation"] = activation_word(activation);
  j["language"] = language;
  j["engine"] = engine_word(engine);
  j["localModel"] = local_model;
  j["cloudApiBase"] = optional_text(cloud_api_base);
  j["polish"] = polish;
  j["removeFillers"] = remove_fillers;
  j["vocabulary"] = vocabulary;
  j["pasteTrailingSpace"] = paste_trailing_space;
  j["sounds"] = sounds;
  j["launchAtLogin"] = launch_at_login;
  j["inputDevice"] = optional_text(input_device);
  j["analyticsEnabled"] = analytics_enabled;
  j["wisprImportDismissed"] = wispr_import_dismissed;
  j["keepMeetingAudio"] = keep_meeting_audio;
  j["meetingSummaries"] = meeting_summaries;
  return j;
}

Result<std::string> Settings::to_json() const { return json::dump_compact(to_json_value()); }

std::string Settings::to_pretty_json() const { return json::dump_pretty(to_json_value()); }

Status Settings::save(const fs::path& path) const {
  const std::string text = to_pretty_json();
  // Checked before anything is written, so an oversized record leaves the existing file as it was,
  // and load is not left with a file above its own limit. A text of exactly kReadLimit bytes is
  // still written.
  if (text.size() > kReadLimit) return Err(too_large_text(text.size(), kReadLimit));
  return write_file_atomically(path, text, kPrivateFileMode);
}

// Joins the trimmed entries and skips blank ones: " Anna ", "" and "gRPC" give "Anna, gRPC". A
// list with nothing but blanks gives nullopt rather than an empty prompt.
std::optional<std::string> Settings::vocabulary_prompt() const {
  std::string prompt;
  for (const std::string& entry : vocabulary) {
    const std::string word = unicode::trim(entry);
    if (word.empty()) continue;
    if (!prompt.empty()) prompt += ", ";
    prompt += word;
  }
  if (prompt.empty()) return std::nullopt;
  return prompt;
}

std::string Settings::cloud_api_base_url() const {
  return cloud_api_base_url(cloud_api_base_override(), default_cloud_api_base());
}

// The override wins over the stored setting, which wins over the default. A value of only white
// space counts as not set and falls through to the next. Trailing slashes are then removed from
// whichever was chosen, so "base//" becomes "base" and callers can append a path that starts with
// a slash.
std::string Settings::cloud_api_base_url(const std::optional<std::string>& override_base,
                                         std::string_view default_base) const {
  std::string chosen;
  if (override_base && !unicode::trim(*override_base).empty()) {
    chosen = unicode::trim(*override_base);
  } else if (cloud_api_base && !unicode::trim(*cloud_api_base).empty()) {
    chosen = unicode::trim(*cloud_api_base);
  } else {
    chosen = std::string(default_base);
  }
  while (!chosen.empty() && chosen.back() == '/') chosen.pop_back();
  return chosen;
}

void Settings::clamp_to_available_features() { clamp_to_available_features(AvailableFeatures::of_this_process()); }

// Only ever switches features off or the engine to local, so calling it again with the same
// features changes nothing more.
void Settings::clamp_to_available_features(const AvailableFeatures& features) {
  const auto logger = log::logger(kLogTarget);
  if (meeting_summaries && !features.above_memory_floor) {
    logger->info("this computer is below the memory floor for meeting summaries; switching them off");
    meeting_summaries = false;
  }
  // The memory check has to stand above this return, because it applies with or without the cloud.
  if (features.cloud) return;
  if (engine == EngineKind::Cloud) {
    logger->info("Vocira Cloud is off in this build; dictating on this computer instead");
    engine = EngineKind::Local;
  }
  // Switched off without a log line whenever the cloud is unavailable, even if the engine was
  // already local.
  polish = false;
}

}  // namespace vocira_core::settings
