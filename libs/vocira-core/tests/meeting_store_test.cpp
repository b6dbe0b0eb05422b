#include "vocira/core/meeting_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "vocira/core/atomic_file.hpp"

namespace vocira_core::meeting {
namespace {

namespace fs = std::filesystem;

constexpr const char* kQuitError = "Vocira quit before this meeting finished processing.";
constexpr const char* kQuitRecordingError = "Vocira quit while this meeting was being recorded.";

class MeetingStoreTest : public ::testing::Test {
 protected:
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
  vocira_test::TempDir temp_{"vocira-meetings"};
  fs::path root_ = temp_.path();
  fs::path dir_ = root_ / "meetings";
};

TEST_F(MeetingStoreTest, MissingFolderReadsAsEmptyAndSaveCreatesIt) {
  MeetingStore store(dir_);
  EXPECT_TRUE(store.list().empty());
  EXPECT_FALSE(store.load(1).has_value());
  EXPECT_TRUE(store.remove(1));
  EXPECT_EQ(store.sweep(), (SweepCounts{0, 0, {}}));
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
  // This run still reads what it tried to save; a removal forgets it.
  EXPECT_EQ(store.load(1), meeting(1, MeetingStatus::Done));
  (void)store.remove(1);
  EXPECT_EQ(store.load(1), std::nullopt);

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
  // Still recording at quit (a file of an earlier version, without the
  // path): fails and claims what reached the disk, for "Try again".
  Meeting recording = meeting(1, MeetingStatus::Recording);
  recording.error = "old";
  ASSERT_TRUE(store.save(recording));
  touch("1.wav");
  // Stopped during processing: fails, keeps its WAV (path with a doubled separator).
  Meeting transcribing = meeting(2, MeetingStatus::Transcribing);
  transcribing.audio_path = fs::path(dir_.string() + "//2.wav");
  ASSERT_TRUE(store.save(transcribing));
  touch("2.wav");
  // Done without kept audio: unchanged, and its WAV stays while its file is there.
  const Meeting done = meeting(3, MeetingStatus::Done);
  ASSERT_TRUE(store.save(done));
  touch("3.wav");
  // Done, pointing at another meeting's file name: 40.wav has no meeting.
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

  EXPECT_EQ(store.sweep(), (SweepCounts{2, 3, {}}));  // 40.wav notes.wav 12.json.tmp

  Meeting expected1 = recording;
  expected1.status = MeetingStatus::Failed;
  expected1.error = kQuitRecordingError;
  expected1.audio_path = dir_ / "1.wav";
  EXPECT_EQ(store.load(1), expected1);
  Meeting expected2 = transcribing;
  expected2.status = MeetingStatus::Failed;
  expected2.error = kQuitError;
  expected2.audio_path = dir_ / "2.wav";
  EXPECT_EQ(store.load(2), expected2);
  EXPECT_EQ(store.load(3), done);

  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"1.json", "2.json", "3.json", "4.json", "1.wav", "2.wav", "3.wav", "4.wav",
                                         "readme.txt", "x.WAV", "folder.wav"}));

  // Nothing left to repair.
  EXPECT_EQ(store.sweep(), (SweepCounts{0, 0, {}}));
}

// The ways a recording's meeting file stops naming it exactly: the data
// folder moved, the folder spelled another way, the file cut off or written
// by a newer version. The recording stays in each.
TEST_F(MeetingStoreTest, SweepKeepsRecordingsWhateverTheirMeetingFileSays) {
  Meeting moved = meeting(5, MeetingStatus::Done);
  moved.audio_path = fs::path("/home/old-name/.local/share/app.vocira.Vocira/meetings/5.wav");
  touch("5.json", *write_meeting_file(moved));
  touch("5.wav");
  {
    MeetingStore spelled(root_ / "." / "meetings");
    Meeting m = meeting(6, MeetingStatus::Done);
    m.audio_path = spelled.audio_path(6);
    ASSERT_TRUE(spelled.save(m));
    touch("6.wav");
  }
  const std::string whole = *write_meeting_file(meeting(7, MeetingStatus::Done));
  const std::string cut_off = whole.substr(0, whole.size() / 2);
  touch("7.json", cut_off);
  touch("7.wav");
  std::string newer = *write_meeting_file(meeting(8, MeetingStatus::Done));
  newer.replace(newer.find("\"done\""), 6, "\"archived\"");
  touch("8.json", newer);
  touch("8.wav");
  touch("9.json", "{");  // damaged, without a recording

  MeetingStore store(dir_);
  const SweepCounts counts = store.sweep();
  EXPECT_EQ(counts.audio_removed, 0u);
  for (const char* name : {"5.wav", "6.wav", "7.wav", "8.wav"}) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_EQ(store.load(5)->audio_path, dir_ / "5.wav");
  EXPECT_EQ(store.load(6)->audio_path, dir_ / "6.wav");
  // The folder can move again: the path is stored by name.
  EXPECT_NE(read_file(dir_ / "6.json")->find("\"audioPath\": \"6.wav\""), std::string::npos);

  // Unreadable files are kept byte for byte; a failed meeting takes their
  // place and keeps the recording.
  ASSERT_EQ(counts.damaged.size(), 3u);
  const struct {
    std::uint64_t id;
    std::string original;
    bool recording;
  } damaged[] = {{7, cut_off, true}, {8, newer, true}, {9, "{", false}};
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.id);
    const fs::path original = dir_ / (std::to_string(d.id) + ".json");
    const auto found = std::find_if(counts.damaged.begin(), counts.damaged.end(),
                                    [&](const DamagedFile& f) { return f.original == original; });
    ASSERT_NE(found, counts.damaged.end());
    ASSERT_TRUE(found->kept);
    EXPECT_EQ(read_file(*found->kept).value_or("<missing>"), d.original);
    const auto recovered = store.load(d.id);
    ASSERT_TRUE(recovered.has_value());
    EXPECT_EQ(recovered->status, MeetingStatus::Failed);
    EXPECT_EQ(recovered->error, "Vocira could not read this meeting's file. It was kept as " +
                                    found->kept->filename().string() + ".");
    EXPECT_EQ(recovered->audio_path.has_value(), d.recording);
  }
  std::vector<std::uint64_t> listed;
  for (const auto& m : store.list()) listed.push_back(m.id);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::uint64_t>{5, 6, 7, 8, 9}));

  // A second start finds nothing more to do.
  const SweepCounts again = store.sweep();
  EXPECT_TRUE(again.damaged.empty());
  EXPECT_EQ(again.audio_removed, 0u);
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
