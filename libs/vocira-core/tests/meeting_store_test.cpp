#include "vocira/core/meeting_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "vocira/core/atomic_file.hpp"

namespace vocira_core::meeting {
namespace {

namespace fs = std::filesystem;

constexpr const char* kQuitError = "Vocira quit before this meeting finished processing.";

class MeetingStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vocira-meetings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dir_ = root_ / "meetings";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void touch(const std::string& name, const std::string& content = "x") {
    fs::create_directories(dir_);
    std::ofstream(dir_ / name) << content;
  }
  static Meeting meeting(std::uint64_t id, MeetingStatus status, std::uint64_t started_ms = 0) {
    Meeting m = new_meeting(id);
    m.status = status;
    m.started_ms = started_ms == 0 ? id : started_ms;
    return m;
  }
  fs::path root_;
  fs::path dir_;
};

TEST_F(MeetingStoreTest, MissingFolderReadsAsEmptyAndSaveCreatesIt) {
  MeetingStore store(dir_);
  EXPECT_TRUE(store.list().empty());
  EXPECT_FALSE(store.load(1).has_value());
  EXPECT_TRUE(store.remove(1));
  EXPECT_EQ(store.sweep(), (SweepCounts{0, 0}));
  EXPECT_FALSE(fs::exists(dir_));
  EXPECT_EQ(store.audio_path(42), dir_ / "42.wav");

  const Meeting m = meeting(42, MeetingStatus::Recording);
  ASSERT_TRUE(store.save(m));
  EXPECT_EQ(store.load(42), m);
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "42.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_FALSE(fs::exists(dir_ / "42.json.tmp"));
  EXPECT_EQ(*read_file(dir_ / "42.json"), *write_meeting_file(m));
}

TEST_F(MeetingStoreTest, ListsOnlyReadableJsonFilesNewestFirst) {
  MeetingStore store(dir_);
  ASSERT_TRUE(store.save(meeting(1, MeetingStatus::Done, 100)));
  ASSERT_TRUE(store.save(meeting(2, MeetingStatus::Done, 200)));
  // Not meetings: staging files, other names and cases, damaged content.
  touch("5.json.tmp", *write_meeting_file(meeting(5, MeetingStatus::Done, 500)));
  touch("7.JSON", *write_meeting_file(meeting(7, MeetingStatus::Done, 700)));
  touch(".json", *write_meeting_file(meeting(8, MeetingStatus::Done, 800)));
  touch("notes.json", "{}");
  touch("9.json", "{\"id\": 9,");
  fs::create_directories(dir_ / "10.json");
  // The name is not compared with the id inside.
  touch("other.json", *write_meeting_file(meeting(3, MeetingStatus::Done, 150)));

  std::vector<std::uint64_t> ids;
  for (const auto& m : store.list()) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{2, 3, 1}));
  EXPECT_FALSE(store.load(9).has_value());
  EXPECT_FALSE(store.load(10).has_value());
}

TEST_F(MeetingStoreTest, SaveReportsTheFileSystemError) {
  fs::create_directories(root_);
  std::ofstream(dir_) << "a file where the folder should be";
  MeetingStore store(dir_);
  const Status saved = store.save(meeting(1, MeetingStatus::Done));
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();

  Meeting bad_path = meeting(2, MeetingStatus::Done);
  bad_path.audio_path = fs::path("/x/\xFF.wav");
  MeetingStore other(root_ / "other");
  EXPECT_FALSE(other.save(bad_path));
  EXPECT_FALSE(fs::exists(root_ / "other" / "2.json"));
}

TEST_F(MeetingStoreTest, RemoveToleratesMissingFilesAndStopsAtOtherErrors) {
  MeetingStore store(dir_);
  ASSERT_TRUE(store.save(meeting(1, MeetingStatus::Done)));
  EXPECT_TRUE(store.remove(1));  // no WAV
  EXPECT_FALSE(fs::exists(dir_ / "1.json"));

  ASSERT_TRUE(store.save(meeting(2, MeetingStatus::Done)));
  touch("2.wav");
  EXPECT_TRUE(store.remove(2));
  EXPECT_FALSE(fs::exists(dir_ / "2.json") || fs::exists(dir_ / "2.wav"));

  // A JSON path that cannot be unlinked: the error comes back, the WAV stays.
  fs::create_directories(dir_ / "3.json");
  touch("3.wav");
  const Status removed = store.remove(3);
  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().find("(os error "), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "3.wav"));
}

TEST_F(MeetingStoreTest, SweepRepairsWhatAnEarlierRunLeftBehind) {
  MeetingStore store(dir_);
  // Still recording at quit: fails, loses its partial WAV.
  Meeting recording = meeting(1, MeetingStatus::Recording);
  recording.error = "old";
  ASSERT_TRUE(store.save(recording));
  touch("1.wav");
  // Stopped during processing: fails, keeps its WAV (path with a doubled separator).
  Meeting transcribing = meeting(2, MeetingStatus::Transcribing);
  transcribing.audio_path = fs::path(dir_.string() + "//2.wav");
  ASSERT_TRUE(store.save(transcribing));
  touch("2.wav");
  // Done without kept audio: unchanged, WAV removed.
  const Meeting done = meeting(3, MeetingStatus::Done);
  ASSERT_TRUE(store.save(done));
  touch("3.wav");
  // Done, pointing at another meeting's file name: its own WAV is not claimed.
  Meeting elsewhere = meeting(4, MeetingStatus::Done);
  elsewhere.audio_path = dir_ / "40.wav";
  ASSERT_TRUE(store.save(elsewhere));
  touch("4.wav");
  touch("40.wav");
  // Leftovers and strangers.
  touch("notes.wav");
  touch("12.json.tmp");
  touch("readme.txt");
  touch("x.WAV");
  fs::create_directories(dir_ / "folder.wav");

  EXPECT_EQ(store.sweep(), (SweepCounts{2, 6}));  // 1.wav 3.wav 4.wav 40.wav notes.wav 12.json.tmp

  const auto failed1 = store.load(1);
  ASSERT_TRUE(failed1.has_value());
  EXPECT_EQ(failed1->status, MeetingStatus::Failed);
  EXPECT_EQ(failed1->error, kQuitError);
  const auto failed2 = store.load(2);
  ASSERT_TRUE(failed2.has_value());
  Meeting expected2 = transcribing;
  expected2.status = MeetingStatus::Failed;
  expected2.error = kQuitError;
  EXPECT_EQ(*failed2, expected2);
  EXPECT_EQ(store.load(3), done);

  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"1.json", "2.json", "3.json", "4.json", "2.wav", "readme.txt", "x.WAV",
                                         "folder.wav"}));

  // Nothing left to repair.
  EXPECT_EQ(store.sweep(), (SweepCounts{0, 0}));
}

TEST_F(MeetingStoreTest, ConcurrentSavesOfOneMeetingNeverMixTheirBytes) {
  MeetingStore store(dir_);
  ASSERT_TRUE(store.save(meeting(1, MeetingStatus::Done)));
  std::atomic<bool> reader_failed{false};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      Meeting m = meeting(1, MeetingStatus::Done);
      // Different lengths, so interleaved writes would leave a damaged file.
      m.segments.assign(static_cast<std::size_t>(1 + t * 40), TimedSegment{0, 1, std::string(50, 'a' + t)});
      for (int i = 0; i < 40; ++i) ASSERT_TRUE(store.save(m));
    });
  }
  std::thread reader([&] {
    while (writing) {
      if (!store.load(1)) reader_failed = true;
    }
  });
  for (auto& t : threads) t.join();
  writing = false;
  reader.join();
  EXPECT_FALSE(reader_failed);
  EXPECT_TRUE(store.load(1).has_value());
  EXPECT_FALSE(fs::exists(dir_ / "1.json.tmp"));
}

}  // namespace
}  // namespace vocira_core::meeting
