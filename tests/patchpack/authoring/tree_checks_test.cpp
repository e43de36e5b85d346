// The warnings `diff` gives about a patch that may not make sense, as the
// tree comparison reports them.
#include "tools/patchpack/authoring/tree_checks.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/patchpack/authoring/contents_text.h"
#include "tests/patchpack/authoring/zip_fixture.h"
#include "tests/support/temp_folder.h"
#include "tools/patchpack/authoring/tree_diff.h"

namespace patchpack {
namespace {

namespace fs = std::filesystem;
using patcher::testing::TempFolder;
using patcher::testing::WriteHostFile;

// A game folder as players have it, at version 11.
void WriteGame(const std::string& root, const std::string& game, const std::string& stamp) {
  // The exe and data/game.ini are the two files by which the warnings below tell a game folder.
  // The ini text is the same in every tree written here, so it can never show up as a difference;
  // cases vary the exe's bytes and the stamp.
  WriteHostFile(root + "/gf.exe", game);
  WriteHostFile(root + "/data/game.ini", "[game]\r\n");
  WriteHostFile(root + "/curver.txt", stamp);
}

// The baseline that draws no warning with version 12: both markers stand in both trees, the exe
// differs so there is something to send, and NEW's stamp names the patch's version. Cases call
// this and then spoil one thing. The paths are relative, so the test's TempFolder has to exist
// first.
void SoundTrees() {
  WriteGame("old", "MZ 11", "11\r\nonline");
  WriteGame("new", "MZ 12", "12\r\nonline");
}

// Keeps the order in which the diagnostics were reported. The tests compare the whole vector, so
// an extra, absent or reordered line fails as much as a wrong word.
std::vector<std::string> Lines(const Diagnostics& diagnostics) {
  std::vector<std::string> lines;
  for (const Diagnostic& diagnostic : diagnostics.Items()) {
    lines.push_back(FormatDiagnostic(diagnostic));
  }
  return lines;
}

// One pair of trees and the complete list of diagnostics expected for it; an empty list means the
// checks must stay silent.
struct CheckCase {
  const char* name;
  // Run inside the loop, after that case's TempFolder exists, and not while the table is being
  // built.
  std::function<void()> make_trees;
  // What the messages call --version: the version the patch will carry, which need not agree with
  // either tree's stamp.
  std::int32_t version;
  std::vector<std::string> lines;
};

// Spelled as UTF-8 byte escapes, so the expected bytes do not depend on the encoding a compiler
// assumes for the source.
const char kWrongEdition[] =
    "\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB9 \xD0\xBF\xD0\xB0\xD1\x82\xD1\x87 "
    "\xD0\xBF\xD1\x80\xD0\xB5\xD0\xB4\xD0\xBD\xD0\xB0\xD0\xB7\xD0\xBD\xD0\xB0\xD1\x87\xD0\xB5"
    "\xD0\xBD \xD1\x82\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xBA\xD0\xBE \xD0\xB4\xD0\xBB\xD1\x8F "
    "\xD1\x80\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xBE\xD0\xB9 \xD0\xB2\xD0\xB5\xD1\x80\xD1\x81"
    "\xD0\xB8\xD0\xB8!";  // "Данный патч предназначен только для русской версии!"

// Holds the number 12, so it fits only tests that diff with version 12. It is reported against the
// tree "new" and not "new/curver.txt", as there is no such file to point at.
const char kNoStamp[] =
    "new: warning: has no curver.txt: the patcher writes the stamp itself after installing (12 "
    "and the player's edition word), so the patch does not remove the players' one; put the "
    "stamp players will have into NEW (12, CR LF, online)";

// Ends the swapped-trees warning when the patch's version is lower than OLD's stamp, where a
// player would be asked this and not whether to reinstall.
const char kAskNewer[] =
    "\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD1\x89\xD0\xB8\xD0\xBA "
    "\xD0\xBE\xD0\xB1\xD0\xBD\xD0\xB0\xD1\x80\xD1\x83\xD0\xB6\xD0\xB8\xD0\xBB, \xD1\x87"
    "\xD1\x82\xD0\xBE \xD1\x83\xD0\xB6\xD0\xB5 \xD1\x83\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD"
    "\xD0\xBE\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xB0 \xD0\xB1\xD0\xBE\xD0\xBB\xD0\xB5"
    "\xD0\xB5 \xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x8F \xD0\xB2\xD0\xB5\xD1\x80\xD1\x81"
    "\xD0\xB8\xD1\x8F. \xD0\x92\xD1\x81\xD0\xB5 \xD1\x80\xD0\xB0\xD0\xB2\xD0\xBD\xD0\xBE "
    "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB4\xD0\xBE\xD0\xBB\xD0\xB6\xD0\xB8\xD1\x82\xD1\x8C?";  // "Установщик
                                                                                          // обнаружил,
                                                                                          // что уже
                                                                                          // установлена
                                                                                          // более
                                                                                          // новая
                                                                                          // версия..."

TEST(TreeChecksTest, WarnsAboutPatchesThatMayNotMakeSense) {
  // The middle part common to the warnings about absent marker files. It is a std::string so that
  // the literals on either side can be joined to it with +; two bare literals could not be.
  const std::string markers =
      ": the patcher recognises a game folder by gf.exe and data\\game.ini, so ";
  // Where a case expects several lines, they stand in the order the checks report them.
  const CheckCase cases[] = {
      {"sound trees", SoundTrees, 12, {}},
      {"NEW's stamp says another version",
       [] {
         // OLD and NEW both say 11. OLD's stamp is not newer than NEW's, so the trees do not look
         // swapped, and the one complaint is 11 against the patch's 12.
         WriteGame("old", "MZ 11", "11\r\nonline");
         WriteGame("new", "MZ 12", "11\r\nonline");
       },
       12,
       {"new/curver.txt: warning: says version 11, but --version is 12; after installing, the "
        "patcher writes 12 into it itself"}},
      {"NEW's stamp holds no number",
       [] {
         // The stamp has a valid edition word but no leading digits. That gets its own wording and
         // is not read as version 0, unlike an absent stamp in OLD.
         WriteGame("old", "MZ 11", "11\r\nonline");
         WriteGame("new", "MZ 12", "online");
       },
       12,
       {"new/curver.txt: warning: does not start with a version number, but --version is 12; "
        "after installing, the patcher writes 12 into it itself"}},
      {"NEW's stamp is the version written right after the number",
       [] {
         // The number ends at the first character that is no digit, so "12online" reads as 12 and
         // equals the patch's version without any separator.
         WriteGame("old", "MZ 11", "11\r\nonline");
         WriteGame("new", "MZ 12", "12online");
       },
       12,
       {}},
      {"OLD's edition word is one the patcher refuses",
       [] {
         // Only the capital O differs from the accepted word, which pins down that the edition
         // word is compared with case.
         WriteGame("old", "MZ 11", "11\r\nOnline");
         WriteGame("new", "MZ 12", "12\r\nonline");
       },
       12,
       {std::string("old/curver.txt: warning: has the edition word 'Online': the patcher patches "
                    "only a folder whose curver.txt has the word 'online' or none, and tells the "
                    "player \"") +
        kWrongEdition + "\""}},
      {"OLD is at the patch's version already",
       [] {
         // The number and the word are parted by a space and not CR LF. The word still passes, so
         // the single warning comes from 12 being equal to the patch's version.
         WriteGame("old", "MZ 11", "12 online");
         WriteGame("new", "MZ 12", "12\r\nonline");
       },
       12,
       {"old/curver.txt: warning: says version 12, the same as --version: the patcher asks "
        "players of OLD \"\xD0\x9F\xD0\xB0\xD1\x82\xD1\x87 \xD1\x83\xD0\xB6\xD0\xB5 "
        "\xD1\x83\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD! "
        "\xD0\xA5\xD0\xBE\xD1\x82\xD0\xB8\xD1\x82\xD0\xB5 \xD0\xBF\xD0\xB5\xD1\x80\xD0\xB5"
        "\xD1\x83\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB8\xD1\x82\xD1\x8C "
        "\xD0\xBF\xD0\xB0\xD1\x82\xD1\x87?\""}},
      {"OLD has no stamp and the patch's version is 0",
       [] {
         // WriteGame always writes a stamp, so an empty one is written here and deleted on the
         // next line.
         WriteGame("old", "MZ 11", "");
         // An absent stamp in OLD counts as version 0. It matters here because the patch's version
         // is 0 too; with 12, as in the case of two trees that are no game folders, OLD's missing
         // stamp draws nothing.
         fs::remove("old/curver.txt");
         WriteGame("new", "MZ 12", "0\r\nonline");
       },
       0,
       {"old: warning: has no curver.txt, which the patcher reads as version 0, the same as "
        "--version: the patcher asks players of OLD \"\xD0\x9F\xD0\xB0\xD1\x82\xD1\x87 "
        "\xD1\x83\xD0\xB6\xD0\xB5 \xD1\x83\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0"
        "\xBB\xD0\xB5\xD0\xBD! \xD0\xA5\xD0\xBE\xD1\x82\xD0\xB8\xD1\x82\xD0\xB5 \xD0\xBF\xD0\xB5"
        "\xD1\x80\xD0\xB5\xD1\x83\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB8\xD1"
        "\x82\xD1\x8C \xD0\xBF\xD0\xB0\xD1\x82\xD1\x87?\""}},
      {"NEW lacks a marker OLD has",
       [] {
         // data/game.ini stays in both trees, so the message names gf.exe alone. Its last clause,
         // about deleting the file from players' folders, appears because OLD still has it.
         SoundTrees();
         fs::remove("new/gf.exe");
       },
       12,
       {"new: warning: has no gf.exe" + markers +
        "NEW is not a game folder as players have it; OLD has it, and the patch would delete it "
        "from players' folders"}},
      {"neither tree is a game folder",
       [] {
         // Neither tree has the markers, so the clause about deleting them from players' folders
         // is left off. The two readme.txt differ, or the warning that the patch changes nothing
         // would join the list.
         WriteHostFile("old/readme.txt", "1");
         WriteHostFile("new/readme.txt", "2");
       },
       12,
       {"old: warning: has no gf.exe and no data\\game.ini" + markers +
            "OLD is not a game folder as players have it",
        "new: warning: has no gf.exe and no data\\game.ini" + markers +
            "NEW is not a game folder as players have it",
        kNoStamp}},
      {"NEW has no stamp",
       [] {
         // OLD keeps its stamp here. The test after this one looks at what that means for the list
         // of removals.
         SoundTrees();
         fs::remove("new/curver.txt");
       },
       12,
       {kNoStamp}},
      {"OLD's stamp is newer than NEW's: the trees look swapped",
       [] {
         // Version 13 matches neither stamp. NEW's 11 against 13 would by itself draw the mismatch
         // warning, but the swap warning is expected alone, in its place.
         WriteGame("old", "MZ 12", "12\r\nonline");
         WriteGame("new", "MZ 11", "11\r\nonline");
       },
       13,
       {"old/curver.txt: warning: says version 12, newer than NEW's 11: OLD and NEW look swapped "
        "(the patch would take players back to the files of version 11); give the game as "
        "players have it first, then the patched one"}},
      {"swapped, with the version OLD has",
       [] {
         // Here OLD's stamp also equals the patch's version. The two findings are merged: the swap
         // warning gains a tail with the question players would be asked, and no second line
         // follows.
         WriteGame("old", "MZ 12", "12\r\nonline");
         WriteGame("new", "MZ 11", "11\r\nonline");
       },
       12,
       {"old/curver.txt: warning: says version 12, newer than NEW's 11: OLD and NEW look swapped "
        "(the patch would take players back to the files of version 11); give the game as "
        "players have it first, then the patched one; as given, the patcher asks players of OLD "
        "\"\xD0\x9F\xD0\xB0\xD1\x82\xD1\x87 \xD1\x83\xD0\xB6\xD0\xB5 "
        "\xD1\x83\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD! "
        "\xD0\xA5\xD0\xBE\xD1\x82\xD0\xB8\xD1\x82\xD0\xB5 \xD0\xBF\xD0\xB5\xD1\x80\xD0\xB5"
        "\xD1\x83\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB8\xD1\x82\xD1\x8C "
        "\xD0\xBF\xD0\xB0\xD1\x82\xD1\x87?\""}},
      {"swapped, with the version NEW has",
       [] {
         // With version 11 the patch is older than OLD's 12, so the tail quotes the other
         // question, the one about a newer version being installed.
         WriteGame("old", "MZ 12", "12\r\nonline");
         WriteGame("new", "MZ 11", "11\r\nonline");
       },
       11,
       {"old/curver.txt: warning: says version 12, newer than NEW's 11: OLD and NEW look swapped "
        "(the patch would take players back to the files of version 11); give the game as "
        "players have it first, then the patched one; as given, the patcher asks players of OLD "
        "\"" +
        std::string(kAskNewer) + "\""}},
      {"the trees are the same",
       [] {
         // Version 13 against stamps of 12 gives two independent warnings, first about the stamp
         // and then about the trees. Being identical does not silence the stamp check.
         WriteGame("old", "MZ 12", "12\r\nonline");
         WriteGame("new", "MZ 12", "12\r\nonline");
       },
       13,
       {"new/curver.txt: warning: says version 12, but --version is 13; after installing, the "
        "patcher writes 13 into it itself",
        "new: warning: holds the same as OLD ('old'): the patch would change nothing but the "
        "version in curver.txt"}},
      {"only the stamp differs",
       [] {
         // The exe's bytes are equal on purpose, which leaves curver.txt as the sole difference
         // and calls for a wording of its own.
         WriteGame("old", "MZ", "11\r\nonline");
         WriteGame("new", "MZ", "12\r\nonline");
       },
       12,
       {"new: warning: differs from OLD ('old') only in curver.txt, which the patcher rewrites "
        "itself: the patch would change nothing else"}},
  };
  // Each round gets a new folder and a new Diagnostics, so neither files nor warnings of one case
  // can reach the next.
  for (const CheckCase& c : cases) {
    // Adds the case's name to any failure below, which would otherwise point at the same line for
    // every case.
    SCOPED_TRACE(c.name);
    TempFolder folder;
    c.make_trees();
    TreeDiffOptions options;
    // These checks have to be asked for. Without the option a tree lacking the markers draws no
    // warning, which the small trees in tree_diff_test.cpp rely on.
    options.sense_checks = true;
    Diagnostics diagnostics;
    // The null pointer stands for the report on excluded paths and lower-cased entries, which this
    // test does not look at.
    DiffTrees("old", "new", c.version, diagnostics, nullptr, options);
    EXPECT_EQ(Lines(diagnostics), c.lines);
    // A doubtful patch is still a possible one: unless warnings are set to count as errors, none
    // of these makes the diff fail.
    EXPECT_FALSE(diagnostics.HasErrors());
  }
}

// The patcher rewrites the stamp after the removals: a NEW without one
// draws a warning, and the players' stamp is not removed first.
TEST(TreeChecksTest, ANewWithoutAStampLeavesThePlayersStampAlone) {
  TempFolder folder;
  SoundTrees();
  fs::remove("new/curver.txt");
  // A file that really is to be removed. Its line in the contents shows that removals work, so the
  // absence of a line for curver.txt means the stamp was held back and not that removals were
  // skipped.
  WriteHostFile("old/retired.dat", "r");
  TreeDiffOptions options;
  options.sense_checks = true;
  Diagnostics diagnostics;
  const PatchContents contents = DiffTrees("old", "new", 12, diagnostics, nullptr, options);
  EXPECT_EQ(Lines(diagnostics), std::vector<std::string>{kNoStamp});
  // data/game.ini is equal in both trees and so absent. curver.txt is in OLD but not in NEW, which
  // for another file would give a remove line.
  EXPECT_EQ(testing::DescribeContents(contents),
            "version 12\n"
            "file gf.exe \"MZ 12\"\n"
            "remove retired.dat\n");

  // Left out by the author's pattern: neither sent nor removed, and no warning.
  ExcludePattern stamp;
  // ParseExcludePattern returns an error text, empty when the pattern was understood. An ASSERT,
  // because the rest would make no sense with a pattern that was not filled in.
  ASSERT_EQ(ParseExcludePattern("/curver.txt", &stamp), "");
  options.excludes = {stamp};
  // A second collector, since the first still holds the warning of the run above.
  Diagnostics left_out;
  DiffTrees("old", "new", 12, left_out, nullptr, options);
  EXPECT_EQ(Lines(left_out), std::vector<std::string>{});
}

TEST(TreeChecksTest, StrictTurnsEveryWarningIntoAnErrorAndNoFileIsRead) {
  TempFolder folder;
  // Two warnings of different origin are set up: the stamp saying 11 against version 12 comes from
  // the sense checks, the empty folder made below from the comparison itself.
  WriteGame("old", "MZ 11", "11\r\nonline");
  WriteGame("new", "MZ 12", "11\r\nonline");
  fs::create_directories("new/empty");
  TreeDiffOptions options;
  options.sense_checks = true;
  Diagnostics diagnostics;
  // Set before the diff runs, so it is in force when the warnings are reported. They keep the word
  // "warning" and gain the mark [--strict], but count as errors.
  diagnostics.TreatWarningsAsErrors();
  const PatchContents contents = DiffTrees("old", "new", 12, diagnostics, nullptr, options);
  EXPECT_EQ(Lines(diagnostics),
            (std::vector<std::string>{
                "new/curver.txt: warning: says version 11, but --version is 12; after "
                "installing, the patcher writes 12 into it itself [--strict]",
                "new/empty: warning: an empty folder cannot be created by a patch; it is left "
                "out [--strict]"}));
  // One error for each of the two warnings.
  EXPECT_EQ(diagnostics.ErrorCount(), 2);
  // gf.exe differs between the trees and would otherwise be listed here; an empty list shows that
  // the diff stopped before it collected any file.
  EXPECT_TRUE(contents.files.empty());
}

TEST(TreeChecksTest, ExcludedPathsAreNeitherSentNorRemovedNorChecked) {
  TempFolder folder;
  SoundTrees();
  // OLD holds excluded paths too. NEW has no Thumbs.db at its root, so without the pattern the
  // patch would remove the players' one.
  WriteHostFile("old/.git/HEAD", "ref");
  WriteHostFile("old/Thumbs.db", "old thumbs");
  WriteHostFile("new/.git/HEAD", "ref 2");
  WriteHostFile("new/.git/objects/ab", "x");
  // In a subfolder and in capitals, and still caught by the pattern Thumbs.db: it applies at any
  // depth and without regard to case.
  WriteHostFile("new/data/THUMBS.DB", "thumbs");
  WriteHostFile("new/data/a.zip.updtmp", "half a rebuild");
  WriteHostFile("new/data/a.zip.updold", "kept aside by a killed commit");
  WriteHostFile("new/data/cache/1.tmp", "1");
  // A neighbour of the excluded 1.tmp that has to travel, so that the author's pattern is seen to
  // drop matching files and not the whole folder.
  WriteHostFile("new/data/cache/keep.dat", "k");
  // Excluded paths may carry what would otherwise be refused.
  fs::create_symlink("gf.exe", "new/.DS_Store");
  TreeDiffOptions options;
  options.sense_checks = true;
  // The counts in the report follow the order of this list, so the author's pattern, appended
  // after the defaults, has the last place.
  options.excludes = DefaultExcludePatterns();
  ExcludePattern tmp;
  ASSERT_EQ(ParseExcludePattern("data/cache/*.tmp", &tmp), "");
  options.excludes.push_back(tmp);
  Diagnostics diagnostics;
  TreeDiffReport report;
  const PatchContents contents = DiffTrees("old", "new", 12, diagnostics, &report, options);
  EXPECT_EQ(Lines(diagnostics), std::vector<std::string>{});
  EXPECT_EQ(testing::DescribeContents(contents),
            "version 12\n"
            "file curver.txt \"12\\x0D\\x0Aonline\"\n"
            "file data\\\\cache\\\\keep.dat \"k\"\n"
            "file gf.exe \"MZ 12\"\n");
  // .git/, .DS_Store, Thumbs.db, desktop.ini, *.updtmp, *.updold, then the
  // author's.
  EXPECT_EQ(report.excluded_old, (std::vector<std::size_t>{1, 0, 1, 0, 0, 0, 0}));
  // .git/ counts once although two files lie under it, so an excluded folder is one hit.
  // desktop.ini has none, and the six other patterns match one path each.
  EXPECT_EQ(report.excluded_new, (std::vector<std::size_t>{1, 1, 1, 0, 1, 1, 1}));
}

TEST(TreeChecksTest, WarnsAboutArchiveEntriesThatShouldNotShipOrReadWrongly) {
  TempFolder folder;
  SoundTrees();
  // Thumbs.db is in both archives with different bytes, so it is reported as a changed entry,
  // while the .git entries exist only in NEW and are reported as added.
  testing::WriteZip("old/data/a.zip", {{"keep.txt", "k"}, {"icons/Thumbs.db", "old thumbs"}});
  testing::WriteZip("new/data/a.zip",
                    {{"keep.txt", "k"},
                     {"icons/Thumbs.db", "new thumbs"},
                     {"mod/.git/config", "c"},
                     {"mod/.git/", ""},
                     {"readme.txt", "r"},
                     // "Тест.txt" in UTF-8 without the flag, as Info-ZIP on Linux stores it.
                     {"\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82.txt", "t"},
                     // The same name in Windows-1251 reads as the game expects.
                     {"\xD2\xE5\xF1\xF2-2.txt", "t"}});
  TreeDiffOptions options;
  options.sense_checks = true;
  // The patterns work differently inside archives: a matching entry only draws a warning and still
  // travels, whereas a matching file in the tree is left out.
  options.excludes = DefaultExcludePatterns();
  Diagnostics diagnostics;
  const PatchContents contents = DiffTrees("old", "new", 12, diagnostics, nullptr, options);
  // Begins with the quote that closes the pattern's name in each line below.
  const std::string ship = "', a file that should not ship to players; make the archive without it";
  // The last warning shows the name as the game would read it, each UTF-8 byte taken as one
  // Windows-1251 character. The first letter's bytes D0 A2 become two characters, printed in UTF-8
  // as D0 A0 and D1 9E. readme.txt and the Windows-1251 name draw nothing.
  EXPECT_EQ(
      Lines(diagnostics),
      (std::vector<std::string>{
          "new/data/a.zip: warning: changed entry 'icons/Thumbs.db' matches 'Thumbs.db" + ship,
          "new/data/a.zip: warning: added entry 'mod/.git/config' matches '.git/" + ship,
          "new/data/a.zip: warning: added entry 'mod/.git/' matches '.git/" + ship,
          "new/data/a.zip: warning: added entry '\xD0\xA0\xD1\x9E\xD0\xA0\xC2\xB5\xD0\xA1"
          "\xD0\x83\xD0\xA1\xE2\x80\x9A.txt' reads as '\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82.txt' "
          "in UTF-8: the game reads entry names as Windows-1251, so it would not find the "
          "entry by that name; make the archive with Windows-1251 names"}));
  EXPECT_FALSE(diagnostics.HasErrors());
  // An ASSERT, since the next line indexes the first archive.
  ASSERT_EQ(contents.archives.size(), 1u);
  // Every entry of NEW's archive except the unchanged keep.txt, including the three that were
  // warned about.
  EXPECT_EQ(contents.archives[0].new_entries.size(), 6u);
}

TEST(TreeChecksTest, WarnsAboutKeptEntriesWhoseNamesAreNotWindows1251) {
  TempFolder folder;
  SoundTrees();
  // Info-ZIP's Unicode path field for a CP866 name, as Info-ZIP on a Russian
  // Windows writes it: version 1, the name's CRC-32 (not checked), UTF-8.
  const std::string unicode_path("\x75\x70\x0B\x00\x01\x00\x00\x00\x00\xD0\x94.dds", 15);
  // The first two names can be lower-cased as Windows-1251 and draw nothing; each of the other
  // four fails for a reason of its own. The extra field's size byte 0x0B is 11: one version byte,
  // four CRC bytes and the six bytes of the name.
  const std::vector<testing::ZipFixtureEntry> kept = {
      {"Plain/Kept.TXT", "1"},
      {"\xC4\xF3\xE1.dds", "2"},                  // "Дуб.dds" in Windows-1251
      {"\xD0\x94.dds", "3", 8, 0x0800},           // "Д.dds", flagged UTF-8
      {"\x84.dds", "4", 8, 0, "", unicode_path},  // "Д.dds" in CP866
      {"\xD0\xAF.dds", "5"},                      // "Я.dds" in UTF-8, unmarked
      {"\xC4\xF3\x98.dds", "6"},                  // "Ду" and the undefined byte
  };
  // Kept entries matter only when the archive is rebuilt, so one more entry is added whose bytes
  // differ between OLD and NEW.
  std::vector<testing::ZipFixtureEntry> changed = kept;
  changed.push_back({"changed.txt", "old"});
  testing::WriteZip("old/data/edited.zip", changed);
  // The same vector is written twice, so this entry's bytes are all that differs between the two
  // archives.
  changed.back().bytes = "new";
  testing::WriteZip("new/data/edited.zip", changed);
  // An archive that differs only in an entry comment is left alone: no
  // rebuild, no kept entries.
  testing::WriteZip("old/data/same.zip", kept);
  std::vector<testing::ZipFixtureEntry> commented = kept;
  commented[0].comment = "a comment";
  testing::WriteZip("new/data/same.zip", commented);

  Diagnostics diagnostics;
  // No options are passed: the warnings about kept names come with every diff and do not hang on
  // sense_checks.
  DiffTrees("old", "new", 12, diagnostics);
  const std::string tail =
      ": the rebuild keeps such a name as stored rather than lower-casing it, and the game reads "
      "entry names as Windows-1251, so it would not find the entry by that name; make the "
      "archive with Windows-1251 names";
  // The lines follow the order of the entries. Names are printed as Windows-1251 would read them
  // unless flagged UTF-8, so byte 0x84 appears as the low quotation mark E2 80 9E. same.zip has
  // the same odd names but gets a note alone, as nothing in it is rebuilt.
  EXPECT_EQ(Lines(diagnostics),
            (std::vector<std::string>{
                "new/data/edited.zip: warning: kept entry '\xD0\x94.dds' has a name flagged "
                "UTF-8" +
                    tail,
                "new/data/edited.zip: warning: kept entry '\xE2\x80\x9E.dds' has a Unicode path "
                "extra field (0x7075), the mark of a name in another code page" +
                    tail,
                "new/data/edited.zip: warning: kept entry '\xD0\xA0\xD0\x87.dds' reads as "
                "'\xD0\xAF.dds' in UTF-8" +
                    tail,
                "new/data/edited.zip: warning: kept entry '\xD0\x94\xD1\x83\xC2\x98.dds' has a "
                "byte that Windows-1251 text never holds (0x98 or a control byte)" +
                    tail,
                "new/data/same.zip: note: the archives hold the same entries once names are "
                "lower-cased (they differ only in compression, dates, order, comments or the case "
                "of names); left as it is"}));
  EXPECT_FALSE(diagnostics.HasErrors());
}

}  // namespace
}  // namespace patchpack
