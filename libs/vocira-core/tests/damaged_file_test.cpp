/*
 * Checks how an unreadable file is set aside under a name that carries a UTC time stamp, and how
 * older copies are thinned out. The time is passed in rather than read from the clock, so names
 * are predictable and two copies can be made to collide within one second. Each test works in its
 * own temporary folder and compares names and contents there.
 */
#include "vocira/core/damaged_file.hpp"

#include <unistd.h>

#include <algorithm>

#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "vocira/core/atomic_file.hpp"

namespace vocira_core {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

class DamagedFileTest : public ::testing::Test {
 protected:
  // Creates history.json afresh; the tests call it before each keep_damaged_file, which moves the
  // file away.
  fs::path write(const std::string& content) {
    std::ofstream(dir_ / "history.json", std::ios::binary) << content;
    return dir_ / "history.json";
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  vocira_test::TempDir temp_{"vocira-damaged"};
  // Needs temp_ to be constructed first, so the order of these two members matters.
  fs::path dir_ = temp_.path();
};

// 2026-12-17 18:23:00 UTC.
const system_clock::time_point kWhen = system_clock::from_time_t(1797531780);

TEST_F(DamagedFileTest, KeptNameCarriesTheUtcTime) {
  // Only a path is computed here; the folder /d need not exist.
  EXPECT_EQ(damaged_copy_path("/d/settings.json", kWhen), "/d/settings.json.damaged-20261217T182300Z");
}

TEST_F(DamagedFileTest, MovesTheFileAsideWithoutReplacingAnEarlierCopy) {
  const fs::path path = write("first");
  const DamagedFile first = keep_damaged_file(path, "cut off", kWhen);
  ASSERT_TRUE(first.kept) << first.move_error;
  EXPECT_EQ(*first.kept, dir_ / "history.json.damaged-20261217T182300Z");
  EXPECT_EQ(first.reason, "cut off");
  EXPECT_EQ(first.user_text(), "Vocira could not read history.json. The file was kept as " + first.kept->string() + ".");

  write("second");  // damaged again within the same second
  // The same time gives the same base name, so the second copy must take the suffix -2 and leave
  // the first intact.
  const DamagedFile second = keep_damaged_file(path, "cut off", kWhen);
  ASSERT_TRUE(second.kept);
  EXPECT_EQ(*second.kept, dir_ / "history.json.damaged-20261217T182300Z-2");
  EXPECT_EQ(read_file(*first.kept).value_or(""), "first");
  EXPECT_EQ(read_file(*second.kept).value_or(""), "second");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(DamagedFileTest, KeepsOnlyTheNewestFewCopiesOfEachFile) {
  // Older than every history.json copy, so it would be the first to go if the limit counted all
  // damaged files together.
  std::ofstream(dir_ / "settings.json.damaged-20200101T000000Z") << "another file's copy";
  // i / 2 gives seconds 0, 0, 1, 1, 2, 2, 3, 3. Of the eight copies the five newest stay, numbers
  // 3 to 7, and the oldest survivor is therefore the -2 of second 1.
  for (int i = 0; i < 8; ++i) {
    const fs::path path = write("copy " + std::to_string(i));
    // Two copies in one second, so numbered names take part in the order.
    ASSERT_TRUE(keep_damaged_file(path, "damaged", kWhen + seconds(i / 2)).kept);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{
                         "history.json.damaged-20261217T182301Z-2",
                         "history.json.damaged-20261217T182302Z",
                         "history.json.damaged-20261217T182302Z-2",
                         "history.json.damaged-20261217T182303Z",
                         "history.json.damaged-20261217T182303Z-2",
                         "settings.json.damaged-20200101T000000Z",
                     }));
  // Copy 7 was the second one in second 3, which confirms that -2 marks the later of the two.
  EXPECT_EQ(read_file(dir_ / "history.json.damaged-20261217T182303Z-2").value_or(""), "copy 7");
}

}  // namespace
}  // namespace vocira_core
