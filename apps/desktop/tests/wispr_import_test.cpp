// The dictionary import on SQLite files built here: row filtering, trimming,
// duplicates, order, locked and malformed databases, and the commands.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

#include "fake_app.hpp"
#include "temp_dir.hpp"
#include "vocira/core/json.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/desktop/wispr_import.hpp"

namespace vocira_desktop_lib::wispr_import {
namespace {

using vocira_test::TempDir;

// One row of the Dictionary table. The defaults describe a plain entry: not deleted, with source
// and replacement NULL, so a test names just the columns it is about.
struct Row {
  const char* phrase;  // nullptr: NULL
  int deleted = 0;
  const char* source = nullptr;
  const char* replacement = nullptr;
};

// The ASSERT leaves this helper alone on failure; the calling test is marked failed but carries
// on.
void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

// Creates missing parent folders first, because the command tests use a path several levels deep.
// The path must not hold a Dictionary table yet, or CREATE TABLE fails.
void make_database(const std::filesystem::path& path, const std::vector<Row>& rows) {
  std::filesystem::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  exec(db, "CREATE TABLE Dictionary (phrase TEXT, isDeleted INTEGER, source TEXT, replacement TEXT)");
  for (const auto& row : rows) {
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO Dictionary VALUES (?, ?, ?, ?)", -1, &insert, nullptr), SQLITE_OK);
    // Parameter numbers start at 1. A null pointer becomes SQL NULL, which is not the same as "":
    // read_words drops an empty phrase but fails on a NULL one.
    auto text = [&](int i, const char* value) {
      if (value) {
        sqlite3_bind_text(insert, i, value, -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(insert, i);
      }
    };
    text(1, row.phrase);
    sqlite3_bind_int(insert, 2, row.deleted);
    text(3, row.source);
    text(4, row.replacement);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    // Each statement is finalized before the next row, since sqlite3_close refuses to close a
    // connection that still has open statements.
    sqlite3_finalize(insert);
  }
  sqlite3_close(db);
}

// Thirteen rows leave seven words. " kubernetes " is trimmed and then equals Kubernetes without
// regard to case, and école equals ÉCOLE; the spelling stored first is kept. The empty, deleted,
// "default" source and replaced ("teh") rows drop out, while a replacement of blanks counts as
// none, so "spaced" stays.
TEST(WisprWords, TrimDropDuplicatesAndSortByBytes) {
  TempDir dir;
  const auto db = dir.path() / "flow.sqlite";
  make_database(db, {{"Kubernetes"},
                     {" kubernetes "},
                     {""},
                     {"Zed"},
                     {"apple"},
                     {"Banana"},
                     {"ÉCOLE"},
                     {"école"},
                     {"gone", 1},
                     {"builtin", 0, "default"},
                     {"manual", 0, "user"},
                     {"teh", 0, nullptr, "the"},
                     {"spaced", 0, nullptr, "   "}});
  auto words = read_words(db);
  ASSERT_TRUE(words) << words.error();
  // Byte order puts capitals (Z is 0x5A) before small letters (a is 0x61), and É last because its
  // UTF-8 form starts with 0xC3.
  EXPECT_EQ(*words, (std::vector<std::string>{"Banana", "Kubernetes", "Zed", "apple", "manual", "spaced", "ÉCOLE"}));
  // Vocabulary entries are compared as stored: " zed" does not hold Zed.
  EXPECT_EQ(new_words(*words, {"kubernetes", " zed", "BANANA", "école"}),
            (std::vector<std::string>{"Zed", "apple", "manual", "spaced"}));
}

TEST(WisprWords, DatabaseFaultsFailTheWholeRead) {
  TempDir dir;
  const auto nulls = dir.path() / "nulls.sqlite";
  // One NULL phrase fails the read as a whole; the good row "Fine" is not returned on its own.
  make_database(nulls, {{"Fine"}, {nullptr}});
  EXPECT_FALSE(read_words(nulls));

  const auto no_table = dir.path() / "empty.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(no_table.c_str(), &db), SQLITE_OK);
  exec(db, "CREATE TABLE Other (x TEXT)");
  sqlite3_close(db);
  // The file is a valid database, so the failure comes from the missing table, and the error has
  // to name it.
  auto missing = read_words(no_table);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("Dictionary"), std::string::npos) << missing.error();

  EXPECT_FALSE(read_words(dir.path() / "absent.sqlite"));  // read-only open never creates
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent.sqlite"));
}

TEST(WisprWords, AWriterHoldingTheLockLongerThanTheTimeoutFailsTheRead) {
  TempDir dir;
  const auto path = dir.path() / "flow.sqlite";
  make_database(path, {{"Word"}});
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  // With SQLite's default rollback journal an exclusive transaction shuts out readers on other
  // connections too, not just writers.
  exec(writer, "BEGIN EXCLUSIVE");
  auto words = read_words(path);  // waits the 5 s busy timeout
  EXPECT_FALSE(words);
  exec(writer, "COMMIT");
  sqlite3_close(writer);
  // The same read succeeds once the writer has committed, which shows that the lock alone caused
  // the failure.
  auto after = read_words(path);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, (std::vector<std::string>{"Word"}));
}

// Runs the import commands through the real command table against a FakeApp, with HOME, the
// settings and the data folder all inside a temporary directory. A test that wants a dictionary to
// be found writes one to database(); without it the commands meet a missing file.
class WisprCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    saved_home = home ? home : "";
    // HOME is changed before the state is created and stays changed until TearDown, so the
    // commands look for the dictionary under the temporary directory and not in the real home.
    setenv("HOME", dir.path().c_str(), 1);
    auto created = AppState::create(Folders{dir.path() / "config", dir.path() / "data"}, {});
    ASSERT_TRUE(created);
    services = commands::Services{&app, *created, nullptr};
  }
  void TearDown() override { setenv("HOME", saved_home.c_str(), 1); }
  std::pair<bool, commands::Json> call(const std::string& name) {
    // The responder writes into this local by reference, so the command has to answer before
    // dispatch_command returns. If it does not, the placeholder comes back and the caller's
    // comparison fails.
    std::pair<bool, commands::Json> answer{false, "<no answer>"};
    commands::CommandCall command{name, commands::Json::object(),
                                  commands::Responder([&](bool ok, std::string json) {
                                    answer = {ok, *vocira_core::json::parse_strict(json)};
                                  })};
    EXPECT_TRUE(dispatch_command(commands::command_table(), services, command));
    return answer;
  }
  std::filesystem::path database() const {
    return dir.path() / "Library" / "Application Support" / "Wispr Flow" / "flow.sqlite";
  }

  // Declared first and therefore destroyed last, after the services that work with paths inside
  // it.
  TempDir dir;
  std::string saved_home;
  testing::FakeApp app;
  commands::Services services;
};

// Walks through the offer's stages: no database, one new word among two, imported, and a second
// import that finds nothing to add.
TEST_F(WisprCommands, ImportAppendsNewWordsOnceAndMarksTheOfferDone) {
  EXPECT_EQ(call("wispr_import_status").second, commands::Json::parse(R"({"available":false,"dismissed":false,"count":0})"));
  EXPECT_EQ(call("import_wispr_dictionary"), std::make_pair(false, commands::Json("No Wispr Flow dictionary found.")));

  make_database(database(), {{"Kubernetes"}, {"Zed"}});
  {
    auto next = services.state->settings();
    next.vocabulary = {"kubernetes", "Mine"};
    ASSERT_TRUE(next.save(services.state->settings_path));
    // Saving wrote the file only; the value in memory is replaced separately so that both agree
    // before the next command. The enclosing block releases the guard before that command runs.
    auto guard = services.state->settings_store.lock.lock();
    services.state->settings_store.value = next;
  }
  // The vocabulary's "kubernetes" already covers Kubernetes whatever its case, so Zed is the one
  // word counted.
  EXPECT_EQ(call("wispr_import_status").second, commands::Json::parse(R"({"available":true,"dismissed":false,"count":1})"));
  auto [ok, settings] = call("import_wispr_dictionary");
  ASSERT_TRUE(ok) << settings;
  // New words go behind the existing entries, which keep their order and spelling.
  EXPECT_EQ(settings["vocabulary"], commands::Json::parse(R"(["kubernetes","Mine","Zed"])"));
  EXPECT_EQ(settings["wisprImportDismissed"], true);
  EXPECT_EQ(vocira_core::Settings::load(services.state->settings_path).value, services.state->settings());
  // The database is still there, but a finished import sets the dismissed flag, and from then on
  // the status reports nothing available.
  EXPECT_EQ(call("wispr_import_status").second, commands::Json::parse(R"({"available":false,"dismissed":true,"count":0})"));

  // Nothing new: the vocabulary stays, the file is still saved and the pages told.
  app.events.clear();
  auto [again_ok, again] = call("import_wispr_dictionary");
  ASSERT_TRUE(again_ok);
  EXPECT_EQ(again["vocabulary"], settings["vocabulary"]);
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "vocira://settings");
}

// Whatever the other application's database holds, the import keeps the
// settings file small enough to be read back, and says what it left out.
TEST_F(WisprCommands, ImportCapsWordLengthAndCountAndSaysSo) {
  (void)services.state->user_errors.take();  // the page is listening
  // Two phrases over the limit: one of 20 MiB, and a "b" followed by 100 "ü", which makes 101
  // characters.
  std::vector<std::string> phrases = {std::string(20 << 20, 'c'), "b" + [] {
                                        std::string s;
                                        for (int i = 0; i < 100; ++i) s += "ü";
                                        return s;
                                      }()};
  // "ü" takes two bytes in UTF-8, so cutting two bytes removes exactly one character. The result
  // is 100 characters but 199 bytes, which shows that the limit counts characters.
  phrases.push_back(phrases[1].substr(0, phrases[1].size() - 2));  // 99 of them: 100 characters
  phrases.back()[0] = 'a';
  for (int i = 0; i < 1200; ++i) phrases.push_back(fmt::format("w{:04}", i));
  std::vector<Row> rows;
  // The rows hold pointers into phrases, so phrases must not change from here until the database
  // is written.
  for (const auto& phrase : phrases) rows.push_back({phrase.c_str()});
  make_database(database(), rows);

  // 1201 phrases are short enough, the "a" word and w0000 to w1199, and the status already applies
  // the cap of 1000.
  EXPECT_EQ(call("wispr_import_status").second["count"], 1000);
  auto [ok, settings] = call("import_wispr_dictionary");
  ASSERT_TRUE(ok) << settings;
  const auto vocabulary = settings["vocabulary"];
  ASSERT_EQ(vocabulary.size(), 1000u);
  EXPECT_EQ(vocabulary.front(), phrases[2]);
  // The "a" word sorts first and takes one place, leaving 999 for w0000 to w0998.
  EXPECT_EQ(vocabulary.back(), "w0998");
  EXPECT_EQ(vocira_core::Settings::load(services.state->settings_path).value, services.state->settings());
  // 203 is the 2 phrases that are too long plus the 201 beyond the cap (1201 - 1000). The payload
  // is JSON text, hence the inner quotes.
  EXPECT_EQ(app.payloads("vocira://error"),
            std::vector<std::string>{"\"203 words from the Wispr Flow dictionary were not imported: a word has at most "
                                     "100 characters, and at most 1000 words are imported at once.\""});
}

// The status turns a failed read into a count of zero, while the import itself reports the failure
// and leaves the offer undismissed.
TEST_F(WisprCommands, ANullPhraseFailsTheImportAndCountsZero) {
  make_database(database(), {{"Word"}, {nullptr}});
  EXPECT_EQ(call("wispr_import_status").second["count"], 0);
  auto [ok, error] = call("import_wispr_dictionary");
  EXPECT_FALSE(ok);
  EXPECT_FALSE(services.state->settings().wispr_import_dismissed);
}

TEST_F(WisprCommands, DismissSavesTheFlagOrChangesNothing) {
  // A non-empty directory in place of the settings file makes the save fail, since a file can
  // neither be written nor renamed over it.
  std::filesystem::create_directories(services.state->settings_path / "blocker");
  EXPECT_FALSE(call("dismiss_wispr_dictionary").first);
  // The flag in memory must not run ahead of the file: after a failed save it is still unset.
  EXPECT_FALSE(services.state->settings().wispr_import_dismissed);
  std::filesystem::remove_all(services.state->settings_path);
  auto [ok, settings] = call("dismiss_wispr_dictionary");
  ASSERT_TRUE(ok);
  EXPECT_EQ(settings["wisprImportDismissed"], true);
  EXPECT_TRUE(services.state->settings().wispr_import_dismissed);
}

}  // namespace
}  // namespace vocira_desktop_lib::wispr_import
