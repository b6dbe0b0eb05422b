/*
 * Checks how the history list, and the activity list beside it, are saved, loaded and edited. Most
 * file tests write exact bytes into a temporary folder, call load, and then look at the result as
 * a whole: which items survived, whether damage was reported, and where the original file went.
 * Saving is checked the other way round, by comparing the written bytes with a literal, which pins
 * key order, spacing and the form of numbers. The plain HistoryTest cases use no files and cover
 * the size cap, removal and the clock.
 */
#include "vocira/core/history.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "vocira/core/activity.hpp"
#include "vocira/core/atomic_file.hpp"

namespace vocira_core::history {
namespace {

namespace fs = std::filesystem;

class HistoryFilesTest : public ::testing::Test {
 protected:
  // The stream is a temporary, so it is flushed and closed at the end of its statement, before the
  // path is returned and load reads the file. Binary mode keeps the bytes exactly as given. An
  // existing file of that name is replaced, which lets the loops reuse one name for every case.
  fs::path write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return dir_ / name;
  }
  vocira_test::TempDir temp_{"vocira-history"};
  // Members are initialised in the order they are declared, so temp_ must stay above this line;
  // otherwise its path would be read before it is constructed.
  fs::path dir_ = temp_.path();
};

// Every number differs from its neighbours, so swapped fields show up: item(2) has timestamp 3.
// The quotes and the ü make each save go through escaping and UTF-8 output. The pasted mark is not
// given here and keeps its default, true.
HistoryItem item(std::uint64_t id, std::optional<std::string> app = std::nullopt) {
  return {id, id + 1, "Hello \"there\" ü", "hello there ü", std::move(app), "local:small", 1500, 300};
}

// One valid item as raw JSON, without a "pasted" key. Tests add a field by cutting the last
// character, the closing brace, and appending the field and a new brace.
const std::string kItem =
    R"({"id":1,"timestampMs":2,"text":"a","rawText":"a","appName":"Mail","engine":"vocira-cloud","audioMs":3,"processingMs":4})";

TEST_F(HistoryFilesTest, SavesCompactAndLoadsBack) {
  History history;
  history.push(item(1));
  history.push(item(2, "Terminal"));
  // The folder "sub" does not exist yet, so save has to create it.
  const fs::path path = dir_ / "sub" / "history.json";
  ASSERT_TRUE(history.save(path));
  // The newest item comes first because push inserts at the front, so id 2 stands before id 1. An
  // absent app name is written as null rather than left out.
  EXPECT_EQ(*read_file(path),
            R"({"items":[{"id":2,"timestampMs":3,"text":"Hello \"there\" ü","rawText":"hello there ü",)"
            R"("appName":"Terminal","engine":"local:small","audioMs":1500,"processingMs":300},)"
            R"({"id":1,"timestampMs":2,"text":"Hello \"there\" ü","rawText":"hello there ü",)"
            R"("appName":null,"engine":"local:small","audioMs":1500,"processingMs":300}]})");
  EXPECT_EQ(History::load(path).value.items, history.items);
  // The staging file is the target name plus ".tmp"; after a successful save it must be gone.
  EXPECT_FALSE(fs::exists(dir_ / "sub" / "history.json.tmp"));

  // An empty history still writes its "items" key. A bare {} would be reported as damage on the
  // next load.
  ASSERT_TRUE(History{}.save(path));
  EXPECT_EQ(*read_file(path), R"({"items":[]})");
}

// Load ignores unknown keys at the top level and inside an item, and takes a missing app name like
// a null one. It also does not apply the cap that push enforces: a file with 501 items gives 501.
TEST_F(HistoryFilesTest, LoadsWhatTheFormatAllows) {
  const struct {
    const char* name;
    std::string content;
    std::size_t expected_items;
  } cases[] = {
      {"unknown keys anywhere", R"( {"v":[1,{"a":null}],"items":[)" + kItem.substr(0, kItem.size() - 1) +
                                    R"(,"x":-1.5}]} )", 1},
      {"appName missing", R"({"items":[{"id":1,"timestampMs":2,"text":"a","rawText":"a","engine":"e","audioMs":3,"processingMs":4}]})", 1},
      {"appName null", R"({"items":[{"id":1,"timestampMs":2,"text":"a","rawText":"a","appName":null,"engine":"e","audioMs":3,"processingMs":4}]})", 1},
      {"more than 500 items kept", R"({"items":[)" + [] {
         std::string items;
         for (int i = 0; i < 501; ++i) items += (i ? "," : "") + kItem;
         return items;
       }() + "]}", 501},
  };
  for (const auto& c : cases) {
    const auto loaded = History::load(write("history.json", c.content));
    EXPECT_EQ(loaded.value.items.size(), c.expected_items) << c.name;
    EXPECT_FALSE(loaded.damaged) << c.name;
  }
  // A missing key must become an empty optional, not an empty string.
  EXPECT_FALSE(History::load(write("history.json", R"({"items":[{"id":1,"timestampMs":2,"text":"a","rawText":"a","engine":"e","audioMs":3,"processingMs":4}]})"))
                   .value.items.front()
                   .app_name.has_value());
}

// A dictation that did not land carries "pasted":false; every other item is
// written as before, so files stay readable both ways between versions.
TEST_F(HistoryFilesTest, NotPastedMarkRoundTrips) {
  History history;
  history.push(item(1));
  auto kept = item(2, "xterm");
  kept.pasted = false;
  history.push(kept);
  const fs::path path = dir_ / "history.json";
  ASSERT_TRUE(history.save(path));
  EXPECT_EQ(*read_file(path),
            R"({"items":[{"id":2,"timestampMs":3,"text":"Hello \"there\" ü","rawText":"hello there ü",)"
            R"("appName":"xterm","engine":"local:small","audioMs":1500,"processingMs":300,"pasted":false},)"
            R"({"id":1,"timestampMs":2,"text":"Hello \"there\" ü","rawText":"hello there ü",)"
            R"("appName":null,"engine":"local:small","audioMs":1500,"processingMs":300}]})");
  const auto loaded = History::load(path);
  ASSERT_EQ(loaded.value.items, history.items);
  // Index 0 is the item pushed last, the one marked as not pasted.
  EXPECT_FALSE(loaded.value.items[0].pasted);
  EXPECT_TRUE(loaded.value.items[1].pasted);

  const struct {
    std::string field;
    bool pasted;
  } cases[] = {{"", true}, {R"(,"pasted":true)", true}, {R"(,"pasted":false)", false}};
  for (const auto& c : cases) {
    // Unlike load, parse works on text and touches no file. With an empty field the item has no
    // "pasted" key at all, and that must read as true.
    const auto read = History::parse(R"({"items":[)" + kItem.substr(0, kItem.size() - 1) + c.field + "}]}");
    ASSERT_TRUE(read) << c.field;
    EXPECT_EQ(read->items.at(0).pasted, c.pasted) << c.field;
  }
  // When the key is present it must hold a boolean. Null is refused here, although it is accepted
  // for the app name.
  for (const char* bad : {R"(,"pasted":null)", R"(,"pasted":0)", R"(,"pasted":"no")"}) {
    EXPECT_FALSE(History::parse(R"({"items":[)" + kItem.substr(0, kItem.size() - 1) + bad + "}]}")) << bad;
  }
}

// The readable items stay; the file itself is moved aside byte for byte,
// so the next save cannot replace what the user had.
TEST_F(HistoryFilesTest, DamageKeepsTheReadableItemsAndTheFileAside) {
  // Well-formed JSON with all the required keys; only the negative id is wrong. It therefore tests
  // the loss of one item, not of the whole text.
  const std::string bad_item =
      R"({"id":-1,"timestampMs":2,"text":"a","rawText":"a","engine":"e","audioMs":3,"processingMs":4})";
  // Two kinds of damage are mixed here. When the text as a whole cannot be parsed, nothing is
  // recovered: a complete item followed by one cut off after 30 characters gives 0. When the text
  // parses but single items are wrong, only those are dropped: good, bad, good gives 2. A repeated
  // key belongs to the first kind, so it also costs the good item before it.
  const struct {
    std::string content;
    std::size_t readable_items;
  } cases[] = {
      {"", 0},
      {"{}", 0},
      {R"({"items":[]}x)", 0},
      {R"({"items":[],"items":[]})", 0},
      {R"({"items":null})", 0},
      {R"({"items":{}})", 0},
      {R"([])", 0},
      {R"({"items":[)" + kItem + "," + kItem.substr(0, 30), 0},  // cut off
      {"{\"items\":[{\"text\":\"\xFF\"}]}", 0},                   // not UTF-8
      {R"({"items":[{"id":1,"timestampMs":2,"text":"a","rawText":"a","engine":"e","audioMs":3}]})", 0},
      {R"({"items":[)" + kItem + "," + bad_item + "," + kItem + "]}", 2},
      {R"({"items":[)" + kItem + R"(,{"id":1.0,"timestampMs":2,"text":"a","rawText":"a","engine":"e","audioMs":3,"processingMs":4}]})", 1},
      {R"({"items":[{"id":1,"timestampMs":2,"text":5,"rawText":"a","engine":"e","audioMs":3,"processingMs":4},)" + kItem + "]}", 1},
      {R"({"items":[)" + kItem + R"(,{"id":1,"timestampMs":2,"text":"a","rawText":"a","appName":7,"engine":"e","audioMs":3,"processingMs":4}]})", 1},
      {R"({"items":[)" + kItem + "," + kItem.substr(0, kItem.size() - 1) + R"(,"id":1}]})", 0},  // a repeated key
      {R"({"items":[7,)" + kItem + "]}", 1},
  };
  for (const auto& c : cases) {
    const fs::path path = write("history.json", c.content);
    const auto loaded = History::load(path);
    EXPECT_EQ(loaded.value.items.size(), c.readable_items) << c.content;
    ASSERT_TRUE(loaded.damaged) << c.content;
    // An empty kept path means the move failed, and move_error then says why. The assertion has to
    // stop the test here because the path is dereferenced below.
    ASSERT_TRUE(loaded.damaged->kept) << loaded.damaged->move_error;
    EXPECT_FALSE(fs::exists(path)) << c.content;
    // The fallback text turns a failed read into a visible mismatch instead of a dereference of an
    // error.
    EXPECT_EQ(read_file(*loaded.damaged->kept).value_or("<missing>"), c.content);
    // Removing the moved file lets the next case start without leftovers from this one.
    fs::remove(*loaded.damaged->kept);
  }
  const auto partial = History::load(write("history.json", R"({"items":[)" + kItem + "," + bad_item + "]}"));
  ASSERT_TRUE(partial.damaged);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // Items are counted from 1 in the message: the bad one has index 1 and is called item 2.
  EXPECT_EQ(partial.damaged->reason.rfind("1 item left out; the first, item 2: ", 0), 0u) << partial.damaged->reason;
  // The text that load recovers in part is refused as a whole by parse.
  EXPECT_FALSE(History::parse(R"({"items":[)" + kItem + "," + bad_item + "]}"));

  // A missing file means an empty history, not damage, and load must not create it.
  const auto missing = History::load(dir_ / "missing.json");
  EXPECT_TRUE(missing.value.items.empty());
  EXPECT_FALSE(missing.damaged);
  EXPECT_FALSE(fs::exists(dir_ / "missing.json"));
  EXPECT_FALSE(History::load(dir_).damaged);  // a folder is nobody's history
}

TEST(HistoryTest, PushKeepsTheNewest500) {
  History history;
  for (std::uint64_t id = 1; id <= 500; ++id) history.push(item(id));
  // One push beyond the cap drops the oldest item: ids 501 to 2 remain and id 1 is gone.
  history.push(item(501));
  ASSERT_EQ(history.items.size(), 500u);
  EXPECT_EQ(history.items.front().id, 501u);
  EXPECT_EQ(history.items.back().id, 2u);

  History long_list;
  // A list can already be over the cap, since load does not trim. A single push must then cut it
  // from 601 to 500, not just drop one item.
  long_list.items.assign(600, item(1));
  long_list.push(item(2));
  EXPECT_EQ(long_list.items.size(), 500u);
  EXPECT_EQ(long_list.items.front().id, 2u);
}

TEST(HistoryTest, RemoveAndClear) {
  History history;
  // Filled directly instead of through push, so the order stays as written and id 1 occurs twice.
  // Remove must take out both copies and keep 2 before 3.
  for (std::uint64_t id : {1, 2, 1, 3}) history.items.push_back(item(id));
  EXPECT_FALSE(history.remove(9));
  EXPECT_EQ(history.items.size(), 4u);
  EXPECT_TRUE(history.remove(1));
  ASSERT_EQ(history.items.size(), 2u);
  EXPECT_EQ(history.items[0].id, 2u);
  EXPECT_EQ(history.items[1].id, 3u);
  history.clear();
  EXPECT_TRUE(history.items.empty());
}

TEST(HistoryTest, NowIsTheWallClock) {
  const auto before = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  const std::uint64_t now = now_ms();
  // A value in seconds would fail this check, and one in microseconds would fail the next. The
  // one-minute margin leaves room for a slow machine.
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 60'000u);
}

TEST_F(HistoryFilesTest, SaveRefusesWhatLoadCouldNotReadBack) {
  const fs::path path = write("history.json", R"({"items":[]})");
  History history;
  HistoryItem big = item(1);
  // The text alone is as long as the read limit, so the JSON around it pushes the file over. Save
  // must notice this before it replaces the old file.
  big.text.assign(kDefaultReadLimit, 'x');
  history.push(std::move(big));
  const Status saved = history.save(path);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("can be read back"), std::string::npos) << saved.error();
  EXPECT_EQ(*read_file(path), R"({"items":[]})");
}

TEST_F(HistoryFilesTest, SaveFailureIsReportedAndKeepsTheOldFile) {
  const fs::path path = write("history.json", R"({"items":[]})");
  fs::create_directories(dir_ / "history.json.tmp");  // the staging path cannot be opened
  History history;
  history.push(item(1));
  const Status saved = history.save(path);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("(os error "), std::string::npos);
  // The new content goes to the staging path first, so a failure there leaves the target
  // untouched.
  EXPECT_EQ(*read_file(path), R"({"items":[]})");
}

TEST_F(HistoryFilesTest, ActivitySavesCompactAndLoadsBack) {
  Activity activity;
  // Covers both ends of the word count: 4294967295 is the largest value of 32 unsigned bits, and
  // the second entry holds zeros.
  activity.entries = {{1700000000000, 4294967295u, 1200}, {1700000001000, 0, 0}};
  const fs::path path = dir_ / "activity.json";
  ASSERT_TRUE(activity.save(path));
  EXPECT_EQ(*read_file(path),
            R"({"entries":[{"timestampMs":1700000000000,"words":4294967295,"audioMs":1200},)"
            R"({"timestampMs":1700000001000,"words":0,"audioMs":0}]})");
  EXPECT_EQ(Activity::load(path).value.entries, activity.entries);
}

TEST_F(HistoryFilesTest, ActivityDamageKeepsTheReadableEntriesAndTheFileAside) {
  const std::string good = R"({"timestampMs":1,"words":2,"audioMs":3})";
  // The word count 4294967296 is one too large, and 1e3 is refused although its value is whole,
  // because it is not written as an integer. These cost one entry each; a repeated key or a second
  // value after the first costs the whole file.
  const struct {
    std::string content;
    std::size_t readable_entries;
  } cases[] = {
      {R"({"entries":[{"timestampMs":1,"words":4294967296,"audioMs":1}]})", 0},
      {R"({"entries":[)" + good + R"(,{"timestampMs":1,"words":-1,"audioMs":1}]})", 1},
      {R"({"entries":[{"timestampMs":1,"audioMs":1},)" + good + "," + good + "]}", 2},
      {R"({"entries":[{"timestampMs":1,"words":1,"audioMs":1e3}]})", 0},
      {R"({"entries":[{"timestampMs":1,"words":1,"audioMs":1,"words":1}]})", 0},
      {R"({"entries":[]} {})", 0},
      {R"({"items":[]})", 0},
  };
  for (const auto& c : cases) {
    const fs::path path = write("activity.json", c.content);
    const auto loaded = Activity::load(path);
    EXPECT_EQ(loaded.value.entries.size(), c.readable_entries) << c.content;
    ASSERT_TRUE(loaded.damaged) << c.content;
    ASSERT_TRUE(loaded.damaged->kept) << loaded.damaged->move_error;
    EXPECT_EQ(read_file(*loaded.damaged->kept).value_or("<missing>"), c.content);
    EXPECT_FALSE(fs::exists(path));
    fs::remove(*loaded.damaged->kept);
  }
  const auto read = Activity::load(write("activity.json", R"({"x":1,"entries":[{"audioMs":1,"words":2,"timestampMs":3,"y":{}}]})"));
  // Fields are matched by name, not position: audioMs 1, words 2 and timestampMs 3 give {3, 2, 1}
  // in the order of the struct.
  EXPECT_EQ(read.value.entries, (std::vector<ActivityEntry>{{3, 2, 1}}));
  EXPECT_FALSE(read.damaged);
  EXPECT_TRUE(Activity::load(dir_ / "missing.json").value.entries.empty());
}

}  // namespace
}  // namespace vocira_core::history
