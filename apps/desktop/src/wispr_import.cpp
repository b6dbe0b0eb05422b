/*
 * Imports words from another dictation app's SQLite dictionary into the vocabulary setting. The
 * words pass through dictionary_path, read_words, new_words and cap_words in that order, both when
 * the status is asked for and when the import runs, so the count offered follows the same rules as
 * the words added. Importing and dismissing both set the dismissed flag and go through
 * keep_settings, which saves to disk before it changes the settings in memory.
 */
#include "vocira/desktop/wispr_import.hpp"

#include <sqlite3.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "vocira/core/switches.hpp"
#include "vocira/core/unicode.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/records.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::wispr_import {

using vocira_core::Err;

namespace {

// The NULL tests are needed because in SQL a comparison with NULL is not true, so source !=
// 'default' alone would drop rows without a source. Entries that carry a replacement text are
// skipped.
constexpr const char* kQuery =
    "SELECT phrase FROM Dictionary WHERE isDeleted = 0 AND (source IS NULL OR source != 'default') "
    "AND (replacement IS NULL OR TRIM(replacement) = '')";

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// Full lower-case mapping, no locale rules.
std::string lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

// An unset or empty HOME, a missing file and a failed check all give nullopt; the error code
// overload keeps exists from throwing.
std::optional<std::filesystem::path> dictionary_path() {
  auto home = vocira_core::settings::environment_variable("HOME");
  if (!home || home->empty()) return std::nullopt;
  auto path = std::filesystem::path(*home) / "Library" / "Application Support" / "Wispr Flow" / "flow.sqlite";
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  return path;
}

// One bad row fails the whole read, so a caller gets either the full list or an error, not a
// partial list.
vocira_core::Result<std::vector<std::string>> read_words(const std::filesystem::path& database) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // SQLite usually returns a handle even when opening fails, and it must still be closed, so
  // ownership is taken before the result is checked. A null handle has no message of its own,
  // hence sqlite3_errstr below.
  std::unique_ptr<sqlite3, CloseDatabase> db(raw);
  if (opened != SQLITE_OK) return Err(std::string(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(opened)));
  // Waits up to 5 seconds for a lock held by another process before giving up.
  sqlite3_busy_timeout(db.get(), 5000);
  sqlite3_stmt* raw_statement = nullptr;
  if (sqlite3_prepare_v2(db.get(), kQuery, -1, &raw_statement, nullptr) != SQLITE_OK) {
    return Err(std::string(sqlite3_errmsg(db.get())));
  }
  // Declared after db and so destroyed before it: sqlite3_close refuses to close a connection that
  // still has an open statement.
  std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(raw_statement);

  std::vector<std::string> words;
  std::set<std::string> seen;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    // The type is asked for before sqlite3_column_text, which may convert the value and hide what
    // was stored.
    const int type = sqlite3_column_type(statement.get(), 0);
    if (type != SQLITE_TEXT) {
      return Err(type == SQLITE_NULL ? std::string("phrase column holds NULL, expected text")
                                     : std::string("phrase column holds a value that is not text"));
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    // The byte count is read after the text call, so it matches the UTF-8 form, and it keeps a
    // zero byte inside the phrase from cutting it short.
    const std::string text(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), 0)));
    if (!vocira_core::unicode::is_valid_utf8(text)) return Err(std::string("phrase is not valid UTF-8"));
    std::string trimmed = vocira_core::unicode::trim(text);
    if (trimmed.empty()) continue;
    // Words that differ only in case count as one, and the first spelling read is kept: "Foo"
    // followed by "foo" leaves "Foo".
    if (!seen.insert(lower(trimmed)).second) continue;
    words.push_back(std::move(trimmed));
  }
  // The loop also ends on an error such as a busy database; only SQLITE_DONE means that the rows
  // were read to the end.
  if (step != SQLITE_DONE) return Err(std::string(sqlite3_errmsg(db.get())));
  // Sorts by bytes, so "Zoe" comes before "apple". The order decides which words cap_words keeps.
  std::stable_sort(words.begin(), words.end());
  return words;
}

// Keeps words in order until kMaxImportedWords are held, and counts the rest. Length is measured
// in code points, not bytes. An overlong word is counted as left out but uses up no place, so a
// later word can still get in.
Capped cap_words(std::vector<std::string> words) {
  Capped capped;
  for (auto& word : words) {
    if (vocira_core::unicode::decode_lossy(word).size() > kMaxWordChars || capped.words.size() >= kMaxImportedWords) {
      ++capped.left_out;
    } else {
      capped.words.push_back(std::move(word));
    }
  }
  return capped;
}

std::string left_out_text(std::size_t left_out) {
  return fmt::format("{} {} from the Wispr Flow dictionary {} not imported: a word has at most {} characters, and "
                     "at most {} words are imported at once.",
                     left_out, left_out == 1 ? "word" : "words", left_out == 1 ? "was" : "were", kMaxWordChars,
                     kMaxImportedWords);
}

// Drops words already in the vocabulary, ignoring case through the same mapping on both sides.
// Order is kept. Duplicates within words are not removed here; read_words has done that.
std::vector<std::string> new_words(const std::vector<std::string>& words, const std::vector<std::string>& vocabulary) {
  std::set<std::string> known;
  for (const auto& entry : vocabulary) known.insert(lower(entry));
  std::vector<std::string> fresh;
  for (const auto& word : words) {
    if (!known.contains(lower(word))) fresh.push_back(word);
  }
  return fresh;
}

}  // namespace vocira_desktop_lib::wispr_import

namespace vocira_desktop_lib::commands {

using vocira_core::Err;

namespace {

// Saves, replaces and announces; a failed save changes nothing.
Reply keep_settings(const Services& services, const vocira_core::Settings& next) {
  if (auto saved = next.save(services.state->settings_path); !saved) return Err(std::move(saved).error());
  {
    // The lock covers only the assignment, so the event below is sent without holding it.
    auto guard = services.state->settings_store.lock.lock();
    services.state->settings_store.value = next;
  }
  (void)events::emit_settings(*services.app, next);
  return next.to_json_value();
}

}  // namespace

Reply wispr_import_status(const Services& services) {
  const auto settings = services.state->settings();
  records::WisprImportStatus status;
  status.dismissed = settings.wispr_import_dismissed;
  // A missing or unreadable dictionary leaves the count at zero, so the reply says unavailable and
  // reports no error.
  if (auto path = wispr_import::dictionary_path()) {
    if (auto words = wispr_import::read_words(*path)) {
      status.count = wispr_import::cap_words(wispr_import::new_words(*words, settings.vocabulary)).words.size();
    }
  }
  status.available = status.count > 0;
  return records::to_json(status);
}

Reply import_wispr_dictionary(const Services& services) {
  auto path = wispr_import::dictionary_path();
  if (!path) return Err(std::string("No Wispr Flow dictionary found."));
  auto words = wispr_import::read_words(*path);
  if (!words) return Err(std::move(words).error());
  // Copied after the database read, which can wait several seconds for a lock, so the import
  // builds on the settings as they are then.
  auto next = services.state->settings();
  auto capped = wispr_import::cap_words(wispr_import::new_words(*words, next.vocabulary));
  for (auto& word : capped.words) next.vocabulary.push_back(std::move(word));
  // Set even when there was no new word to add.
  next.wispr_import_dismissed = true;
  auto reply = keep_settings(services, next);
  // Reported only once the save has worked; after a failed save the reply is the error and no
  // words were imported.
  if (reply && capped.left_out != 0) {
    services.state->user_errors.report(services.app, wispr_import::left_out_text(capped.left_out));
  }
  return reply;
}

Reply dismiss_wispr_dictionary(const Services& services) {
  auto next = services.state->settings();
  next.wispr_import_dismissed = true;
  return keep_settings(services, next);
}

}  // namespace vocira_desktop_lib::commands
