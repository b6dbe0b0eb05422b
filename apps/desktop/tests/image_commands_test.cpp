// Saving images: the strict base64 reader, name cleaning, numbering, and
// never writing through an existing name or link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "temp_dir.hpp"
#include "vocira/desktop/image_commands.hpp"

namespace vocira_desktop_lib::commands {
namespace {

using vocira_test::TempDir;

// Reads the bytes unchanged, without text conversion. A file that cannot be opened reads as an
// empty string.
std::string read(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

// nullopt stands for a refusal, which differs from empty text decoding to no bytes. Stray bits are
// those that the padding leaves over: the two characters of "TQ==" hold 12 bits, 8 of them make
// "M" and the last 4 are zero, while "TR==" has one of these set and is refused.
TEST(Base64, DecodesOnlyStrictlyPaddedStandardText) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"TWFu", std::string("Man")},
      {"TWE=", std::string("Ma")},
      {"TQ==", std::string("M")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"TQ", std::nullopt},      // closing "=" missing
      {"TQ=", std::nullopt},     // one of two missing
      {"TR==", std::nullopt},    // stray bits in the last character
      {"TWF=", std::nullopt},    // stray bits with one "="
      {"T===", std::nullopt},    // too much padding
      {"TQ==TWFu", std::nullopt},  // padding before the end
      {"TW-u", std::nullopt},    // URL-safe alphabet
      {"TW u", std::nullopt},    // white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_base64(c.text);
    if (c.bytes) {
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(*decoded, *c.bytes);
    } else {
      EXPECT_FALSE(decoded);
    }
  }
}

// Slashes, spaces and accented letters are dropped, not replaced, and dots at either end go as
// well, so "../secret report.png" becomes "secretreport.png". A name with nothing left, like "./
// /..// .", gets the default one.
TEST(ImageName, KeepsSafeCharactersOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"vocira-highlights-2025-01-31.png", "vocira-highlights-2025-01-31.png"},
      {"../secret report.png", "secretreport.png"},
      {"./ /..// .", "vocira-highlights.png"},
      {"", "vocira-highlights.png"},
      {"..notes..", "notes"},
      {"résumé_v1.png", "rsum_v1.png"},
  };
  for (const auto& [name, cleaned] : cases) EXPECT_EQ(clean_file_name(name), cleaned) << name;
}

// Numbering starts at 2 and goes before the extension, or at the end when there is none. Each
// round writes different bytes, so an overwritten card.png would no longer read "png0".
TEST(ImageFile, TakenNamesGetTheNextNumberAndNothingIsOverwritten) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto written = write_new_file(dir.path(), "card.png", "png" + std::to_string(i));
    ASSERT_TRUE(written) << written.error();
    names.push_back(written->filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"card.png", "card-2.png", "card-3.png"}));
  EXPECT_EQ(read(dir.path() / "card.png"), "png0");
  EXPECT_EQ(read(dir.path() / "card-3.png"), "png2");

  std::ofstream(dir.path() / "notes") << "mine";
  auto numbered = write_new_file(dir.path(), "notes", "x");
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->filename(), "notes-2");
  EXPECT_EQ(read(dir.path() / "notes"), "mine");
}

// A dangling link looks absent to a check that follows links, and opening it for writing would
// create outside.png. The link therefore has to count as a taken name.
TEST(ImageFile, ADanglingLinkIsLeftInPlace) {
  TempDir dir;
  const auto outside = dir.path() / "outside.png";
  std::filesystem::create_directory(dir.path() / "downloads");
  std::filesystem::create_symlink(outside, dir.path() / "downloads" / "card.png");
  auto written = write_new_file(dir.path() / "downloads", "card.png", "png");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->filename(), "card-2.png");
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "downloads" / "card.png"));
}

// The folder is not created on demand, and the system's reason has to reach the caller.
TEST(ImageFile, AMissingFolderFailsWithTheSystemText) {
  TempDir dir;
  auto written = write_new_file(dir.path() / "missing", "card.png", "png");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("No such file or directory"), std::string::npos) << written.error();
}

TEST(CopyText, WithoutADisplayFailsWithTheClipboardText) {
  const char* old = std::getenv("DISPLAY");
  // The value is copied before the environment changes, as getenv's pointer may not outlive that;
  // afterwards old only tells whether the variable was set.
  const std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  auto copied = copy_text(Services{}, "hello");
  ASSERT_FALSE(copied);
  EXPECT_FALSE(copied.error().empty());
  // A variable that was unset stays unset instead of coming back empty.
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

// Without a display the clipboard cannot accept anything, so the error shows how far each call
// got.
TEST(CopyImage, DecodingErrorsComeFirstThenTheClipboardsRefusal) {
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  // Eleven characters lack their closing "=", so the call must end with the decoder's own error.
  // The padded text below decodes to 8 bytes and gets as far as the clipboard.
  auto unpadded = copy_image(Services{}, "iVBORw0KGgo");
  ASSERT_FALSE(unpadded);
  EXPECT_EQ(unpadded.error(), decode_base64("iVBORw0KGgo").error());
  auto refused = copy_image(Services{}, "iVBORw0KGgo=");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kClipboardRefusedImage);
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

// HOME points into the temporary folder for the whole test, so that nothing lands in the user's
// real downloads.
TEST(ImageFile, SaveImageUsesTheXdgDownloadsFolder) {
  TempDir dir;
  const char* old_home = std::getenv("HOME");
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_home = old_home ? old_home : "", saved_config = old_config ? old_config : "";
  setenv("HOME", dir.path().c_str(), 1);
  // With this unset, the configuration is looked up in .config below HOME, where the test later
  // puts its file.
  unsetenv("XDG_CONFIG_HOME");

  // Without user-dirs.dirs the home folder is used.
  auto home_reply = save_image(Services{}, "cG5n", "../secret report.png");
  ASSERT_TRUE(home_reply) << home_reply.error();
  EXPECT_EQ(*home_reply, (dir.path() / "secretreport.png").string());
  EXPECT_EQ(read(dir.path() / "secretreport.png"), "png");

  std::filesystem::create_directories(dir.path() / ".config");
  std::filesystem::create_directories(dir.path() / "Téléchargements");
  // Written only after the first save, so the second save shows that the folder is looked up on
  // each call. The value holds a literal $HOME, which the reader has to expand, and a non-ASCII
  // folder name, which must survive unlike one in a file name.
  std::ofstream(dir.path() / ".config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  auto reply = save_image(Services{}, "cG5n", "");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (dir.path() / "Téléchargements" / "vocira-highlights.png").string());

  EXPECT_FALSE(save_image(Services{}, "cG5", "x.png"));  // nothing written on a decoding error
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Téléchargements" / "x.png"));

  setenv("HOME", saved_home.c_str(), 1);
  if (old_config) setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
}

}  // namespace
}  // namespace vocira_desktop_lib::commands
