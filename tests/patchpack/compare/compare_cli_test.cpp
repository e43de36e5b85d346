// `patchpack compare` as authors run it: after a real install of a payload
// `patchpack diff` made, the game folder must compare the same as NEW, and
// OLD must not; and the exit status and the lines of each outcome.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/patchpack/authoring/program_run.h"
#include "tests/patchpack/authoring/zip_fixture.h"
#include "tests/support/install_harness.h"
#include "tests/support/temp_folder.h"

namespace patchpack {
namespace {

namespace fs = std::filesystem;
using patcher::testing::TempFolder;
using patcher::testing::WriteHostFile;
using testing::ProgramResult;
using testing::WriteZip;

// Runs the compare command on folders written to disk and checks its status, standard output and
// standard error separately. The longest test takes the whole route: it writes an old and a new
// tree, makes a payload with diff, installs it into a copy of the old tree and compares the
// outcome with the new one. Differences go to standard output; notes, errors and the closing count
// go to standard error. Paths are relative, so each test declares its TempFolder before it writes
// a file.
ProgramResult Patchpack(const std::vector<std::string>& args) {
  return testing::RunProgram(PATCHPACK_PROGRAM, args);
}

// OLD and NEW as an author has them: mixed-case names in folders and
// archives (made with `zip -r`), a Cyrillic folder, a file gone, a folder
// emptied, a folder only NEW has.
void WriteOldAndNew() {
  // Both stamps have the same length, so the expected line for curver.txt gives no sizes, while
  // gf.exe grows from 10 bytes to 18 and its line gives both.
  WriteHostFile("old/curver.txt", "11\r\nonline");
  WriteHostFile("old/gf.exe", "MZ game 11");
  WriteHostFile("old/Data/game.ini", "[game]\r\n");
  WriteHostFile("old/Data/Old_Maps/a.map", "old map");
  // Sword.DDS changes, Shield.dds goes and New Axe.DDS comes, while Readme.TXT stays the same:
  // three archive differences.
  WriteHostFile("src-old/Textures/Icons/Sword.DDS", "sword 11");
  WriteHostFile("src-old/Textures/Icons/Shield.dds", "shield");
  WriteHostFile("src-old/Textures/Readme.TXT", "read me");
  testing::ZipFolderWithInfoZip("src-old/Textures", "old/Data/Textures.zip");

  WriteHostFile("new/curver.txt", "12\r\nonline");
  WriteHostFile("new/gf.exe", "MZ game 12, longer");
  WriteHostFile("new/Data/game.ini", "[game]\r\n");
  WriteHostFile("new/Data/Maps/North/n.map", "north");
  WriteHostFile("new/Data/Maps/\xD1\x81\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80/s.map",
                "sever");  // "север"
  // Holds no file, so the install does not create it, and the compare afterwards must give a note,
  // not a difference.
  fs::create_directories("new/saves");
  WriteHostFile("src-new/Textures/Icons/Sword.DDS", "sword 12");
  WriteHostFile("src-new/Textures/Icons/New Axe.DDS", "axe");
  WriteHostFile("src-new/Textures/Readme.TXT", "read me");
  testing::ZipFolderWithInfoZip("src-new/Textures", "new/Data/Textures.zip");
  fs::remove_all("src-old");
  fs::remove_all("src-new");
}

TEST(PatchpackCompareCli, TheFolderAnInstallLeftIsTheSameAsNewAndOldIsNot) {
  TempFolder folder;
  WriteOldAndNew();
  const ProgramResult diff =
      Patchpack({"diff", "old", "new", "--version", "12", "--level", "0", "-o", "patch.bin"});
  ASSERT_EQ(diff.exit_status, 0) << diff.err;
  // The install works on a copy, because old is compared again, unpatched, at the end of the test.
  fs::copy("old", "game", fs::copy_options::recursive);
  const auto install = patcher::testing::InstallPayloadFile("patch.bin", "game");
  EXPECT_EQ(install.result, 0u);
  ASSERT_TRUE(install.finished);

  // The trailing slashes must not be doubled in the messages: the first note below begins with
  // "game/Data".
  const ProgramResult same = Patchpack({"compare", "game/", "new/"});
  EXPECT_EQ(same.exit_status, 0) << same.out << same.err;
  EXPECT_EQ(same.out, "same\n");
  // Old_Maps held just a.map, so the patch leaves it empty. Neither note keeps the result from
  // being "same" with status 0.
  EXPECT_EQ(same.err,
            "game/Data/Old_Maps: note: an empty folder that new lacks; a patch cannot delete "
            "folders, so it stays behind\n"
            "new/saves: note: an empty folder missing from game; a patch creates folders only "
            "for the files it writes\n");

  const ProgramResult old = Patchpack({"compare", "old", "new"});
  EXPECT_EQ(old.exit_status, 1);
  // Lines follow the path below the root, without regard to case or to which root they name:
  // curver.txt, Data, gf.exe. Five plain files and three archive entries make the 8 counted below.
  EXPECT_EQ(old.out,
            "old/curver.txt: differs from new/curver.txt\n"
            "new/Data/Maps/North/n.map: is missing from old\n"
            "new/Data/Maps/\xD1\x81\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80/s.map: is missing from old\n"
            "old/Data/Old_Maps/a.map: is not in new\n"
            "old/Data/Textures.zip: lacks the entry 'Textures/Icons/New Axe.DDS' of "
            "new/Data/Textures.zip\n"
            "old/Data/Textures.zip: has the entry 'Textures/Icons/Shield.dds', which "
            "new/Data/Textures.zip lacks\n"
            "old/Data/Textures.zip: the entry 'Textures/Icons/Sword.DDS' differs from that of "
            "new/Data/Textures.zip\n"
            "old/gf.exe: differs from new/gf.exe (10 bytes against 18)\n");
  // Standard error can hold notes ahead of the count, so the text is compared from the last
  // "patchpack" on.
  EXPECT_EQ(old.err.substr(old.err.rfind("patchpack")), "patchpack compare: 8 differences\n");
}

TEST(PatchpackCompareCli, SaysHowFewDifferencesThereAre) {
  TempFolder folder;
  WriteHostFile("game/a.txt", "a");
  WriteHostFile("new/a.txt", "b");
  const ProgramResult run = Patchpack({"compare", "game", "new"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "game/a.txt: differs from new/a.txt\n");
  EXPECT_EQ(run.err, "patchpack compare: 1 difference\n");
}

TEST(PatchpackCompareCli, AFolderThatCannotBeComparedExitsWithTwo) {
  TempFolder folder;
  WriteHostFile("new/a.txt", "a");
  // The game folder does not exist yet; it appears with the next write.
  const ProgramResult missing = Patchpack({"compare", "game", "new"});
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "patchpack compare: game: does not exist\n");

  // a.txt now differs from new/a.txt, yet standard output must stay empty: a file that cannot be
  // read leaves the comparison incomplete, and the differences found are not printed.
  WriteHostFile("game/a.txt", "b");
  fs::create_symlink("nowhere", "game/b.txt");
  const ProgramResult unreadable = Patchpack({"compare", "game", "new"});
  EXPECT_EQ(unreadable.exit_status, 2);
  EXPECT_EQ(unreadable.out, "");
  EXPECT_EQ(unreadable.err,
            "patchpack compare: game/b.txt: is a symbolic link to nothing that can be read\n"
            "patchpack compare: the folders could not be compared in full\n");
}

TEST(PatchpackCompareCli, TakesTheExclusionsDiffWasGiven) {
  TempFolder folder;
  WriteHostFile("game/a.txt", "a");
  WriteHostFile("new/a.txt", "a");
  WriteHostFile("new/cache/x.bak", "x");
  WriteHostFile("new/Thumbs.db", "t");
  // The pattern given here covers x.bak and the defaults cover Thumbs.db, so nothing is left to
  // differ.
  EXPECT_EQ(Patchpack({"compare", "game", "new", "--exclude", "*.bak"}).exit_status, 0);
  // Dropping the defaults brings back Thumbs.db but not x.bak: --exclude holds without them.
  const ProgramResult all =
      Patchpack({"compare", "game", "new", "--exclude", "*.bak", "--no-default-excludes"});
  EXPECT_EQ(all.exit_status, 1);
  EXPECT_EQ(all.out, "new/Thumbs.db: is missing from game\n");
}

}  // namespace
}  // namespace patchpack
