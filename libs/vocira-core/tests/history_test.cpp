#include "vocira/core/history.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "vocira/core/activity.hpp"
#include "vocira/core/atomic_file.hpp"

namespace vocira_core::history {
namespace {

namespace fs = std::filesystem;

class HistoryFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vocira-history-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return dir_ / name;
  }
  fs::path dir_;
};

HistoryItem item(std::uint64_t id, std::optional<std::string> app = std::nullopt) {
  return {id, id + 1, "Hello \"there\" ü", "hello there ü", std::move(app), "local:small", 1500, 300};
}

const std::string kItem =
    R"({"id":1,"timestampMs":2,"text":"a","rawText":"a","appName":"Mail","engine":"vocira-cloud","audioMs":3,"processingMs":4})";

TEST_F(HistoryFilesTest, SavesCompactAndLoadsBack) {
  History history;
  history.push(item(1));
  history.push(item(2, "Terminal"));
  const fs::path path = dir_ / "sub" / "history.json";
  ASSERT_TRUE(history.save(path));
  EXPECT_EQ(*read_file(path),
            R"({"items":[{"id":2,"timestampMs":3,"text":"Hello \"there\" ü","rawText":"hello there ü",)"
            R"("appName":"Terminal","engine":"local:small","audioMs":1500,"processingMs":300},)"
            R"({"id":1,"timestampMs":2,"text":"Hello \"there\" ü","rawText":"hello there ü",)"
            R"("appName":null,"engine":"local:small","audioMs":1500,"processingMs":300}]})");
  EXPECT_EQ(History::load(path).items, history.items);
  EXPECT_FALSE(fs::exists(dir_ / "sub" / "history.json.tmp"));

  ASSERT_TRUE(History{}.save(path));
  EXPECT_EQ(*read_file(path), R"({"items":[]})");
}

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
    EXPECT_EQ(History::load(write("history.json", c.content)).items.size(), c.expected_items) << c.name;
  }
  EXPECT_FALSE(History::load(write("history.json", R"({"items":[{"id":1,"timestampMs":2,"text":"a","rawText":"a","engine":"e","audioMs":3,"processingMs":4}]})"))
                   .items.front()
                   .app_name.has_value());
}

TEST_F(HistoryFilesTest, AnyDamageLoadsAsEmpty) {
  const std::string cases[] = {
      "",
      "{}",
      R"({"items":[]}x)",
      R"({"items":[],"items":[]})",
      R"({"items":null})",
      R"({"items":{}})",
      R"([])",
      R"({"items":[)" + kItem + "," + kItem.substr(0, 30),
      R"({"items":[{"id":1,"timestampMs":2,"text":"a","rawText":"a","engine":"e","audioMs":3}]})",
      R"({"items":[{"id":-1,"timestampMs":2,"text":"a","rawText":"a","engine":"e","audioMs":3,"processingMs":4}]})",
      R"({"items":[{"id":1.0,"timestampMs":2,"text":"a","rawText":"a","engine":"e","audioMs":3,"processingMs":4}]})",
      R"({"items":[{"id":1,"timestampMs":2,"text":5,"rawText":"a","engine":"e","audioMs":3,"processingMs":4}]})",
      R"({"items":[{"id":1,"timestampMs":2,"text":"a","rawText":"a","appName":7,"engine":"e","audioMs":3,"processingMs":4}]})",
      R"({"items":[)" + kItem + "," + kItem.substr(0, kItem.size() - 1) + R"(,"id":1}]})",
      "{\"items\":[{\"text\":\"\xFF\"}]}",
  };
  for (const auto& content : cases) {
    EXPECT_TRUE(History::load(write("history.json", content)).items.empty()) << content;
  }
  EXPECT_TRUE(History::load(dir_ / "missing.json").items.empty());
  EXPECT_FALSE(fs::exists(dir_ / "missing.json"));
  EXPECT_TRUE(History::load(dir_).items.empty());  // a folder
}

TEST(HistoryTest, PushKeepsTheNewest500) {
  History history;
  for (std::uint64_t id = 1; id <= 500; ++id) history.push(item(id));
  history.push(item(501));
  ASSERT_EQ(history.items.size(), 500u);
  EXPECT_EQ(history.items.front().id, 501u);
  EXPECT_EQ(history.items.back().id, 2u);

  History long_list;
  long_list.items.assign(600, item(1));
  long_list.push(item(2));
  EXPECT_EQ(long_list.items.size(), 500u);
  EXPECT_EQ(long_list.items.front().id, 2u);
}

TEST(HistoryTest, RemoveAndClear) {
  History history;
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
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 60'000u);
}

TEST_F(HistoryFilesTest, SaveFailureIsReportedAndKeepsTheOldFile) {
  const fs::path path = write("history.json", R"({"items":[]})");
  fs::create_directories(dir_ / "history.json.tmp");  // the staging path cannot be opened
  History history;
  history.push(item(1));
  const Status saved = history.save(path);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("(os error "), std::string::npos);
  EXPECT_EQ(*read_file(path), R"({"items":[]})");
}

TEST_F(HistoryFilesTest, ActivitySavesCompactAndLoadsBack) {
  Activity activity;
  activity.entries = {{1700000000000, 4294967295u, 1200}, {1700000001000, 0, 0}};
  const fs::path path = dir_ / "activity.json";
  ASSERT_TRUE(activity.save(path));
  EXPECT_EQ(*read_file(path),
            R"({"entries":[{"timestampMs":1700000000000,"words":4294967295,"audioMs":1200},)"
            R"({"timestampMs":1700000001000,"words":0,"audioMs":0}]})");
  EXPECT_EQ(Activity::load(path).entries, activity.entries);
}

TEST_F(HistoryFilesTest, ActivityDamageLoadsAsEmpty) {
  const char* cases[] = {
      R"({"entries":[{"timestampMs":1,"words":4294967296,"audioMs":1}]})",
      R"({"entries":[{"timestampMs":1,"words":-1,"audioMs":1}]})",
      R"({"entries":[{"timestampMs":1,"audioMs":1}]})",
      R"({"entries":[{"timestampMs":1,"words":1,"audioMs":1e3}]})",
      R"({"entries":[{"timestampMs":1,"words":1,"audioMs":1,"words":1}]})",
      R"({"entries":[]} {})",
      R"({"items":[]})",
  };
  for (const char* content : cases) {
    EXPECT_TRUE(Activity::load(write("activity.json", content)).entries.empty()) << content;
  }
  EXPECT_EQ(Activity::load(write("activity.json", R"({"x":1,"entries":[{"audioMs":1,"words":2,"timestampMs":3,"y":{}}]})"))
                .entries,
            (std::vector<ActivityEntry>{{3, 2, 1}}));
  EXPECT_TRUE(Activity::load(dir_ / "missing.json").entries.empty());
}

}  // namespace
}  // namespace vocira_core::history
