// The comparison of a game folder with NEW, on small trees: what counts as
// the same to the game, and the line each difference gets.
#include "tools/patchpack/compare/compare_trees.h"

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/patchpack/authoring/zip_fixture.h"
#include "tests/support/temp_folder.h"
#include "tools/patchpack/authoring/container_names.h"

namespace patchpack {
namespace {

namespace fs = std::filesystem;
using patcher::testing::TempFolder;
using patcher::testing::WriteHostFile;
using testing::WriteZip;
using testing::ZipFixtureEntry;

// Calls CompareTrees directly on two small trees and checks the lists in its report: differences,
// notes and errors. Most cases are rows of one table: the test writes equal trees, runs the row's
// change and expects exactly the row's lines, so a row states just what it alters. Entry names in
// archives take up many rows, since another case counts as the same name unless the lower-casing
// damaged UTF-8 bytes. Two plain tests cover exclusion lists and links that cannot be followed.
// The constant is the zip flag bit that marks an entry name as UTF-8.
constexpr std::uint16_t kUtf8Flag = 0x0800;

// "Деревья/Дуб.dds" in UTF-8, as Info-ZIP on Linux names it (no flag).
const char kUtf8Oak[] =
    "Textures/\xD0\x94\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB2\xD1\x8C\xD1\x8F/"
    "\xD0\x94\xD1\x83\xD0\xB1.dds";

// The same trees in "game" and "new": a game folder with a stamp, a plain
// file in a Cyrillic-named folder and an archive.
void WriteBoth() {
  for (const std::string root : {"game", "new"}) {
    WriteHostFile(root + "/curver.txt", "12\r\nonline");
    WriteHostFile(root + "/gf.exe", "MZ 12");
    WriteHostFile(root + "/data/game.ini", "[game]\r\n");
    WriteHostFile(root + "/data/\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD1\x8B/north.map", "north");
    // The third value of an entry is its compression method: 0 stores the bytes, 8 deflates them.
    WriteZip(root + "/data/textures.zip",
             {{"icons/sword.dds", "sword"}, {"icons/shield.dds", "shield", 0}});
  }
}

struct CompareCase {
  const char* name;
  std::function<void()> change;  // run after WriteBoth
  std::vector<std::string> differences;
  // The default lets a row that expects no notes leave the list out.
  std::vector<std::string> notes = {};
};

// GoogleTest finds this overload by the argument's namespace and prints the row's name for a
// failing case, where it would otherwise dump the bytes of the struct.
void PrintTo(const CompareCase& c, std::ostream* out) { *out << c.name; }

class CompareTreesTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareTreesTest, FindsWhatTheGameWouldSee) {
  TempFolder folder;
  WriteBoth();
  // The changes use relative paths and alter files WriteBoth made, so they can run only at this
  // point, not when the table is built.
  GetParam().change();
  const CompareReport report = CompareTrees("game", "new", DefaultCompareExcludes());
  EXPECT_EQ(report.errors, std::vector<std::string>{});
  // Whole lists are compared, order included, so a row has to give its lines in the order of the
  // report.
  EXPECT_EQ(report.differences, GetParam().differences);
  EXPECT_EQ(report.notes, GetParam().notes);
}

// Sizes appear in a line only when they differ: "MZ 13" against "MZ 12" gives none, "MZ 12!" gives
// 6 bytes against 5. Some rows put names that differ only in case side by side, which needs a
// case-sensitive file system.
const CompareCase kCases[] = {
    {"the same trees", [] {}, {}},
    {"a file missing", [] { fs::remove("game/gf.exe"); }, {"new/gf.exe: is missing from game"}},
    {"an extra file",
     [] { WriteHostFile("game/data/old.dat", "old"); },
     {"game/data/old.dat: is not in new"}},
    {"one byte changed",
     [] { WriteHostFile("game/gf.exe", "MZ 13"); },
     {"game/gf.exe: differs from new/gf.exe"}},
    {"a file of another size",
     [] { WriteHostFile("game/gf.exe", "MZ 12!"); },
     {"game/gf.exe: differs from new/gf.exe (6 bytes against 5)"}},
    {"the stamp is compared like any file",
     [] { WriteHostFile("game/curver.txt", "12\r\n"); },
     {"game/curver.txt: differs from new/curver.txt (4 bytes against 10)"}},
    {"paths that differ only in case, Cyrillic letters included",
     [] {
       // Comes first, so the renames after it have to go through game/DATA; game/data no longer
       // exists.
       fs::rename("game/data", "game/DATA");
       fs::rename("game/DATA/game.ini", "game/DATA/Game.INI");
       // "Карты" to "КАРТЫ"
       fs::rename("game/DATA/\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD1\x8B",
                  "game/DATA/\xD0\x9A\xD0\x90\xD0\xA0\xD0\xA2\xD0\xAB");
     },
     {}},
    {"two files whose names differ only in case",
     [] { WriteHostFile("game/GF.exe", "MZ 12"); },
     {"game/gf.exe: differs only in case from game/GF.exe; Windows holds one of the two"}},
    {"two folders whose names differ only in case are one",
     [] {
       // Afterwards game/data holds the map folder and the archive, and game/Data holds game.ini.
       // Taken as one folder they equal new/data, so just the copy moved to the root is left over.
       fs::rename("game/data/game.ini", "game/game.ini");
       WriteHostFile("game/Data/game.ini", "[game]\r\n");
     },
     {"game/game.ini: is not in new"}},
    {"a file where NEW has a folder",
     [] {
       // The file takes the folder's name, which gives two lines: one for the clash of kinds and
       // one for the file inside that is now missing.
       fs::remove_all("game/data/\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD1\x8B");
       WriteHostFile("game/data/\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD1\x8B", "a file");
     },
     {"game/data/\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD1\x8B: is a file, but "
      "new/data/\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD1\x8B is a folder",
      "new/data/\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD1\x8B/north.map: is missing from game"}},
    {"an archive rebuilt: names lower-cased, order, compression and comments changed",
     [] {
       // Rewrites the archive in new, so that game has the lower-case names, as after a rebuild.
       WriteZip("new/data/textures.zip",
                {{"Icons/Shield.DDS", "shield", 8, 0, "a comment"}, {"ICONS/sword.dds", "sword"}});
     },
     {}},
    {"an archive entry with other bytes",
     [] {
       WriteZip("game/data/textures.zip",
                {{"icons/sword.dds", "sword2"}, {"icons/shield.dds", "shield", 0}});
     },
     {"game/data/textures.zip: the entry 'icons/sword.dds' differs from that of "
      "new/data/textures.zip (6 bytes against 5)"}},
    {"an archive entry missing, another extra",
     [] {
       // The axe entry has the bytes of the shield, yet two lines are expected: entries are
       // matched by name, not by content.
       WriteZip("game/data/textures.zip",
                {{"icons/sword.dds", "sword"}, {"icons/axe.dds", "shield"}});
     },
     {"game/data/textures.zip: has the entry 'icons/axe.dds', which new/data/textures.zip lacks",
      "game/data/textures.zip: lacks the entry 'icons/shield.dds' of new/data/textures.zip"}},
    {"a UTF-8 entry name kept as it was",
     [] {
       for (const std::string root : {"game", "new"})
         WriteZip(root + "/data/trees.zip", {{kUtf8Oak, "oak"}, {"Textures/Read.me", "r"}});
     },
     {}},
    {"a UTF-8 entry name whose ASCII letters alone changed case",
     [] {
       WriteZip("new/data/trees.zip", {{kUtf8Oak, "oak"}});
       // substr(8) cuts off the eight letters of "Textures" and keeps the rest from the slash on,
       // so the Cyrillic bytes stay as they are.
       WriteZip("game/data/trees.zip", {{"textures" + std::string(kUtf8Oak).substr(8), "oak", 0}});
     },
     {}},
    {"a UTF-8 entry name lower-cased as Windows-1251 by the rebuild",
     [] {
       WriteZip("new/data/trees.zip", {{kUtf8Oak, "oak"}, {"Textures/Read.me", "r"}});
       // What the rebuild writes for the entries it keeps.
       WriteZip("game/data/trees.zip", {{LowerCased(kUtf8Oak), "oak"}, {"textures/read.me", "r"}});
     },
     {"game/data/trees.zip: the entry '" + std::string(kUtf8Oak) +
      "' of new/data/trees.zip is named 'textures/\\xf0\\x94\\xf0\\xb5\\xf1\\x90\\xf0\\xb5\\xf0"
      "\\xb3\\xf1\\x9c\\xf1\\x9f/\\xf0\\x94\\xf1\\x83\\xf0\\xb1.dds' here: its UTF-8 name was "
      "lower-cased as Windows-1251 text, which damages it"}},
    {"a name flagged UTF-8 lower-cased as Windows-1251",
     [] {
       WriteZip("new/data/trees.zip",
                {{"\xC3\x89t\xC3\xA9.txt", "summer", 8, kUtf8Flag}});  // "Été"
       // Both accented letters begin with C3, which turns into E3, while 89 and A9 stay. The
       // damage is reported for a flagged name just as for an unflagged one.
       WriteZip("game/data/trees.zip", {{LowerCased("\xC3\x89t\xC3\xA9.txt"), "summer"}});
     },
     {"game/data/trees.zip: the entry '\xC3\x89t\xC3\xA9.txt' of new/data/trees.zip is named "
      "'\\xe3\\x89t\\xe3\\xa9.txt' here: its UTF-8 name was lower-cased as Windows-1251 text, "
      "which damages it"}},
    {"Windows-1251 entry names in another case",
     [] {
       // "Меч.dds" and "меч.dds"
       WriteZip("new/data/trees.zip", {{"\xCC\xE5\xF7.dds", "sword"}});
       // CC and EC are the capital and small form of one letter in Windows-1251. These bytes are
       // not valid UTF-8, so the change of case does no damage here.
       WriteZip("game/data/trees.zip", {{"\xEC\xE5\xF7.dds", "sword"}});
     },
     {}},
    {"an archive where NEW has a plain file",
     [] { WriteHostFile("new/data/textures.zip", "not an archive"); },
     {"game/data/textures.zip: is a zip archive, but new/data/textures.zip is not"}},
    {"empty folders are notes",
     [] {
       // Two nested empty folders, but one note is expected, for the outer one.
       fs::create_directories("new/saves/slot1");
       fs::create_directories("game/data/old_maps");
     },
     {},
     {"game/data/old_maps: note: an empty folder that new lacks; a patch cannot delete folders, "
      "so it stays behind",
      "new/saves: note: an empty folder missing from game; a patch creates folders only for the "
      "files it writes"}},
    {"what diff leaves out is left out",
     [] {
       // One left-out name on each side, to show that the note says in which folder each was
       // found.
       WriteHostFile("new/data/Thumbs.db", "thumbs");
       WriteHostFile("game/.git/HEAD", "ref");
     },
     {},
     {"note: left out of both folders, as diff leaves them out: .git/ (1 in game), Thumbs.db (1 "
      "in new)"}},
    {"a link among what diff leaves out is left out too",
     [] { fs::create_symlink("nowhere", "game/Thumbs.db"); },
     {},
     {"note: left out of both folders, as diff leaves them out: Thumbs.db (1 in game)"}},
    {"a temporary an install left behind is not",
     [] { WriteHostFile("game/data/textures.zip.updtmp", "half"); },
     {"game/data/textures.zip.updtmp: is not in new"}},
    {"a link to a file is compared through it",
     [] {
       // The target is moved out of game, where it would count as an extra file. The link needs an
       // absolute path, since a relative one is resolved from the link's own folder.
       fs::rename("game/gf.exe", "gf-12.exe");
       fs::create_symlink(fs::absolute("gf-12.exe"), "game/gf.exe");
     },
     {}},
};

// Makes one test for each row, so a new case needs nothing but a row in the table.
INSTANTIATE_TEST_SUITE_P(Trees, CompareTreesTest, ::testing::ValuesIn(kCases));

// Shares its suite name with the table tests without a clash, because those are registered as
// Trees/CompareTreesTest.
TEST(CompareTreesTest, LeavesOutWhatExcludeNames) {
  TempFolder folder;
  WriteBoth();
  WriteHostFile("game/data/cache/a.tmp", "a");
  ExcludePattern cache;
  // The parser returns an error text, empty on success, and hands the pattern back through the
  // pointer.
  ASSERT_EQ(ParseExcludePattern("data/cache/", &cache), "");
  // The list passed is all that is left out; the defaults apply only when the caller passes them,
  // as the table test does.
  EXPECT_EQ(CompareTrees("game", "new", {cache}).differences, std::vector<std::string>{});
  EXPECT_EQ(CompareTrees("game", "new", {}).differences,
            std::vector<std::string>{"game/data/cache/a.tmp: is not in new"});
}

TEST(CompareTreesTest, WhatCannotBeReadIsAnErrorNotADifference) {
  TempFolder folder;
  WriteBoth();
  fs::create_symlink("nowhere", "game/data/gone.txt");
  // The target exists and can be read, but a link to a folder is still an error, unlike the link
  // to a file in the table, which is followed.
  fs::create_directory_symlink(fs::absolute("new/data"), "game/more");
  const CompareReport report = CompareTrees("game", "new", DefaultCompareExcludes());
  EXPECT_EQ(report.errors,
            (std::vector<std::string>{
                "game/data/gone.txt: is a symbolic link to nothing that can be read",
                "game/more: is a symbolic link to a folder, which compare does not follow"}));
}

}  // namespace
}  // namespace patchpack
