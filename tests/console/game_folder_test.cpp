/*
 * Checks the two automatic ways to a game folder: the marker entries in the current directory, and
 * the folder part of an "InstallPath" value mapped through a Wine prefix. The tests build real
 * files, folders and symlinks, since the results depend on what exists on disk.
 * FolderFromInstallPath reports an unusable value as an empty string, and a folder it returns has
 * not been checked for markers.
 */
#include "ui/console/game_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"
#include "ui/text_encoding.h"

namespace patcher {
namespace {

namespace fs = std::filesystem;
using testing::WriteHostFile;

struct MarkerCase {
  const char* name;
  // Called in the test body, once the fixture has made its temporary folder; the parameters
  // themselves are built earlier, so they can't create the files.
  void (*make)();
  bool present;
};

// gtest finds this overload by argument lookup and prints the case's name in messages instead of
// the struct's bytes.
void PrintTo(const MarkerCase& c, std::ostream* out) { *out << c.name; }

class GameMarkers : public ::testing::TestWithParam<MarkerCase> {
 protected:
  testing::TempFolder temp_;
};

TEST_P(GameMarkers, BothEntriesMustBeThere) {
  GetParam().make();
  EXPECT_EQ(GameMarkersPresent(), GetParam().present);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, GameMarkers,
    ::testing::Values(MarkerCase{"Both",
                                 [] {
                                   WriteHostFile("gf.exe", "MZ");
                                   WriteHostFile("data/game.ini", "");
                                 },
                                 true},
                      MarkerCase{"FoldersCountToo",
                                 [] {
                                   fs::create_directories("gf.exe");
                                   fs::create_directories("data/game.ini");
                                 },
                                 true},
                      MarkerCase{"DanglingLinksCount",
                                 [] {
                                   // The entry itself is what counts, not its target: a link to
                                   // nothing is still present.
                                   fs::create_symlink("missing", "gf.exe");
                                   fs::create_directories("data");
                                   fs::create_symlink("missing", "data/game.ini");
                                 },
                                 true},
                      MarkerCase{"OnlyTheProgram", [] { WriteHostFile("gf.exe", "MZ"); }, false},
                      MarkerCase{"OnlyTheIni", [] { WriteHostFile("data/game.ini", ""); }, false},
                      MarkerCase{"OtherCase",
                                 [] {
                                   // Names are matched with case, so "GF.EXE" does not stand in
                                   // for "gf.exe".
                                   WriteHostFile("GF.EXE", "MZ");
                                   WriteHostFile("data/game.ini", "");
                                 },
                                 false},
                      MarkerCase{"Nothing", [] {}, false}),
    [](const ::testing::TestParamInfo<MarkerCase>& info) { return info.param.name; });

class InstallPathFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(prefix_ + "/dosdevices");
    // The drive link leads out of the prefix. The expected results keep "dosdevices/c:" in them,
    // which shows that links are followed for the check but not resolved in the returned path.
    fs::create_symlink(temp_.path() + "/drive_c", prefix_ + "/dosdevices/c:");
    WriteHostFile(temp_.path() + "/drive_c/Games/X/gf.exe", "MZ");
    WriteHostFile(temp_.path() + "/drive_c/Игры/gf.exe", "MZ");
  }

  // Must stay declared before prefix_, whose initializer calls temp_.path().
  testing::TempFolder temp_;
  const std::string prefix_ = temp_.path() + "/prefix";
};

TEST_F(InstallPathFolder, FileInTheGameFolderGivesTheFolder) {
  EXPECT_EQ(FolderFromInstallPath("C:\\Games\\X\\gf.exe", prefix_),
            prefix_ + "/dosdevices/c:/Games/X");
  EXPECT_EQ(FolderFromInstallPath("C:/Games/X/gf.exe", prefix_),
            prefix_ + "/dosdevices/c:/Games/X");
  // The value is CP1251, as the conversion here shows, while the returned host path is UTF-8.
  EXPECT_EQ(FolderFromInstallPath(Utf8ToCp1251("c:\\Игры\\gf.exe"), prefix_),
            prefix_ + "/dosdevices/c:/Игры");
}

TEST_F(InstallPathFolder, AFileAtTheDrivesRootGivesTheDrive) {
  WriteHostFile(temp_.path() + "/drive_c/gf.exe", "MZ");
  // Cutting the mapped ".../c:/gf.exe" at its last slash leaves the drive link itself.
  EXPECT_EQ(FolderFromInstallPath("C:\\gf.exe", prefix_), prefix_ + "/dosdevices/c:");
}

TEST_F(InstallPathFolder, UnusableValuesGiveNothing) {
  // The value has to name an existing file that is not a folder, and a drive path needs both a
  // prefix and a link for its drive.
  EXPECT_EQ(FolderFromInstallPath("", prefix_), "");
  EXPECT_EQ(FolderFromInstallPath("C:\\Games\\X", prefix_), "");  // a folder
  EXPECT_EQ(FolderFromInstallPath("C:\\Games\\X\\missing.exe", prefix_), "");
  EXPECT_EQ(FolderFromInstallPath("D:\\Games\\X\\gf.exe", prefix_), "");  // no such drive
  EXPECT_EQ(FolderFromInstallPath("\\Games\\X\\gf.exe", prefix_), "");
  EXPECT_EQ(FolderFromInstallPath("C:\\Games\\X\\gf.exe", ""), "");  // no prefix
}

// With no slash to cut at, the file's own name comes back as the "folder". A caller has to look
// for the markers there before using it.
TEST_F(InstallPathFolder, RelativeValueWithoutSeparatorStaysWhole) {
  WriteHostFile("gf.exe", "MZ");
  EXPECT_EQ(FolderFromInstallPath("gf.exe", prefix_), "gf.exe");
}

}  // namespace
}  // namespace patcher
