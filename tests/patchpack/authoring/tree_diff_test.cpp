/*
 * Checks what a patch made from two folder trees contains and what is said about it. Each test
 * writes small trees named old and new into a temporary folder, runs DiffTrees on them, and
 * compares the resulting PatchContents, mostly as text, and the formatted diagnostics with the
 * full expected result. Together the tests fix which differences become whole files, archive edits
 * or removals, which fall back from an archive edit to a whole file with a note, and which are
 * refused as errors. Helpers at file level damage zip files byte by byte or forge a CRC, to reach
 * cases an ordinary archive would not.
 */
#include "tools/patchpack/authoring/tree_diff.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include "tests/patchpack/authoring/contents_text.h"
#include "tests/patchpack/authoring/zip_fixture.h"
#include "tests/support/temp_folder.h"
#include "tools/patchpack/authoring/host_files.h"
#include "tools/patchpack/writer/container_stream.h"

namespace patchpack {
namespace {

namespace fs = std::filesystem;
using patcher::testing::TempFolder;
using patcher::testing::WriteHostFile;
using testing::DescribeContents;
using testing::WriteZip;
using testing::ZipFixtureEntry;

// In the order reported, which the expectations below depend on: where one diff complains about
// both trees, the lines on NEW's paths mostly come before those on OLD's.
std::vector<std::string> Lines(const Diagnostics& diagnostics) {
  std::vector<std::string> lines;
  for (const Diagnostic& diagnostic : diagnostics.Items()) {
    lines.push_back(FormatDiagnostic(diagnostic));
  }
  return lines;
}

// The diff of ./old and ./new as text, with its diagnostics.
struct DiffResult {
  // The text DescribeContents makes: the version first, then whole files, archive edits and
  // removals.
  std::string contents;
  std::vector<std::string> lines;
  // Kept apart from the lines, because notes and warnings add lines without making the diff fail.
  bool errors;
};

// Returns a value, so the fatal ASSERT macros cannot be used here. A failed read is recorded
// against the test and the function still returns whatever it has.
std::string ReadFile(const std::string& path) {
  std::string bytes, error;
  if (!ReadHostFile(path, &bytes, &error)) ADD_FAILURE() << path << " " << error;
  return bytes;
}

// The line DescribeContents gives a whole file.
std::string FileLine(const std::string& stored, const std::string& bytes) {
  // Goes through DescribeContents so that binary content, such as a zip's, is escaped exactly as
  // in the text it will be compared with.
  PatchContents one;
  one.files.push_back({stored, bytes});
  const std::string text = DescribeContents(one);
  // The first line is the version line; everything after it belongs to the one file.
  return text.substr(text.find('\n') + 1);
}

// Runs with the default options, so the sense checks are off and trees need neither gf.exe nor
// curver.txt. Tests that want the report or the contents themselves call DiffTrees directly.
DiffResult Diff(std::int32_t version = 12) {
  Diagnostics diagnostics;
  const PatchContents contents = DiffTrees("old", "new", version, diagnostics);
  return {DescribeContents(contents), Lines(diagnostics), diagnostics.HasErrors()};
}

TEST(TreeDiffTest, ChangedAndNewFilesTravelWholeAndGoneFilesAreRemoved) {
  TempFolder folder;
  WriteHostFile("old/gf.exe", "MZ old");
  WriteHostFile("old/readme.txt", "same");
  WriteHostFile("old/data/game.ini", "[game]");
  WriteHostFile("old/data/retired.dat", "r");
  WriteHostFile("old/data/deep/gone.txt", "g");
  // Its twin in NEW keeps the folder data/deep alive. Were the folder gone from NEW, a warning
  // that a patch cannot delete folders would appear.
  WriteHostFile("old/data/deep/kept.txt", "k");
  WriteHostFile("old/size.bin", "1234");
  // Written in reverse order: the patch is sorted by path whatever the host lists first.
  WriteHostFile("new/zz.bin", "");
  WriteHostFile("new/size.bin", "4321");  // same size, other bytes
  WriteHostFile("new/readme.txt", "same");
  WriteHostFile("new/gf.exe", "MZ new");
  // The folders data/new and data/new/nested are not in OLD, yet need no record of their own: the
  // path of the file in them is enough.
  WriteHostFile("new/data/new/nested/n.txt", "n");
  WriteHostFile("new/data/game.ini", "[game]");
  WriteHostFile("new/data/deep/kept.txt", "k");
  WriteHostFile("new/data/\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82.txt", "t");  // "Тест.txt"

  const DiffResult diff = Diff(12);
  EXPECT_EQ(diff.lines, std::vector<std::string>{});
  // Paths are stored with backslashes and in Windows-1251, so the Cyrillic name shows as four
  // bytes and not eight. An empty file still gets its line, and the three files that are equal on
  // both sides get none.
  EXPECT_EQ(diff.contents,
            "version 12\n"
            "file data\\\\new\\\\nested\\\\n.txt \"n\"\n"
            "file data\\\\\\xD2\\xE5\\xF1\\xF2.txt \"t\"\n"
            "file gf.exe \"MZ new\"\n"
            "file size.bin \"4321\"\n"
            "file zz.bin \"\"\n"
            "remove data\\\\deep\\\\gone.txt\n"
            "remove data\\\\retired.dat\n");
}

TEST(TreeDiffTest, IdenticalTreesGiveAnEmptyPatch) {
  TempFolder folder;
  // Both roots get the same bytes, including an archive with a capital in an entry's name, which
  // alone must not cause a record.
  for (const char* root : {"old", "new"}) {
    WriteHostFile(std::string(root) + "/gf.exe", "MZ");
    WriteZip(std::string(root) + "/data/a.zip", {{"Name.txt", "x", 8}});
  }
  // A version below zero passes through to the contents unchanged.
  const DiffResult diff = Diff(-1);
  EXPECT_EQ(diff.lines, std::vector<std::string>{});
  EXPECT_EQ(diff.contents, "version -1\n");
}

TEST(TreeDiffTest, ChangedArchivesBecomeArchiveRecords) {
  TempFolder folder;
  // Added, changed, removed and untouched entries, stored and deflated, with
  // upper-case old names.
  WriteZip("old/data/a.zip", {{"Keep.txt", "keep", 0},
                              {"change.txt", "v1", 8},
                              {"Gone.txt", "bye", 8},
                              {"same.txt", "same", 0},
                              {"Sub/Case.txt", "c", 8}});
  // Keep.txt differs in compression method only and must not be sent, as entries are compared by
  // their unpacked bytes.
  WriteZip("new/data/a.zip", {{"added.txt", "new!", 0},
                              {"change.txt", "v2", 0},
                              {"Keep.txt", "keep", 8},  // other method, same bytes
                              {"same.txt", "same", 0},
                              {"sub/case.txt", "C", 8},  // changed; old name in upper case
                              {"z/added2.txt", "2", 8}});
  // Recognised by content, not by the name's ending; only removals.
  WriteZip("old/c.pak", {{"x", "1"}, {"y", "2"}, {"Y2", "3"}});
  // All that is left to do is drop two entries, one of them stored in OLD as Y2 and named in the
  // patch as y2.
  WriteZip("new/c.pak", {{"x", "1"}});
  // Byte for byte the same: no record.
  WriteZip("old/b.zip", {{"b", "b"}});
  fs::create_directories("new");
  // Copied rather than written again, so that the two files are certain to agree in every byte.
  fs::copy_file("old/b.zip", "new/b.zip");
  // An archive only in NEW, and one only in OLD.
  WriteZip("new/fresh.zip", {{"f", "f"}});
  // An archive that is gone is removed as a file; its entries are not listed.
  WriteZip("old/retired.zip", {{"r", "r"}});
  // A file named like an archive that is none, on both sides.
  WriteHostFile("old/notzip.zip", "plain 1");
  WriteHostFile("new/notzip.zip", "plain 2");

  const DiffResult diff = Diff(13);
  EXPECT_EQ(diff.lines, std::vector<std::string>{});
  // Files, archives and removals are each sorted by path. sub/case.txt has an add line and no drop
  // line for the old Sub/Case.txt, because an added entry replaces any old one whose name
  // lower-cases to the same.
  EXPECT_EQ(diff.contents, "version 13\n" + FileLine("fresh.zip", ReadFile("new/fresh.zip")) +
                               "file notzip.zip \"plain 2\"\n"
                               "archive c.pak\n"
                               "  drop y\n"
                               "  drop y2\n"
                               "archive data\\\\a.zip\n"
                               "  add added.txt \"new!\"\n"
                               "  add change.txt \"v2\"\n"
                               "  add sub/case.txt \"C\"\n"
                               "  add z/added2.txt \"2\"\n"
                               "  drop gone.txt\n"
                               "remove retired.zip\n");
}

TEST(TreeDiffTest, FilesTurningIntoOrOutOfArchivesTravelWhole) {
  TempFolder folder;
  // The pair covers both directions. becomes.dat shows that the bytes decide what counts as an
  // archive, whatever the file is called.
  WriteZip("old/was.zip", {{"a", "a"}});
  WriteHostFile("new/was.zip", "now plain");
  WriteHostFile("old/becomes.dat", "plain");
  WriteZip("new/becomes.dat", {{"a", "a"}});
  const DiffResult diff = Diff();
  // Going whole is worth a note and no more, since the patch still gives the players exactly NEW's
  // file.
  EXPECT_EQ(diff.lines,
            (std::vector<std::string>{
                "new/becomes.dat: note: sent as a whole file: it becomes a zip archive in NEW",
                "new/was.zip: note: sent as a whole file: it is a zip archive in OLD only"}));
  EXPECT_EQ(diff.contents, "version 12\n" + FileLine("becomes.dat", ReadFile("new/becomes.dat")) +
                               FileLine("was.zip", "now plain"));
}

TEST(TreeDiffTest, ArchivesEqualOnceNamesAreLowerCasedAreLeftAlone) {
  // Rebuilding would only lower-case the old names; the rebuild matches names
  // lower-cased, so a later patch finds them either way.
  TempFolder folder;
  // The archives differ in order, methods, one comment and the case of one name, and in no entry's
  // bytes.
  WriteZip("old/a.zip", {{"Readme.TXT", "r", 0}, {"b.txt", "b", 8}});
  WriteZip("new/a.zip", {{"b.txt", "b", 0, 0, "a comment"}, {"readme.txt", "r", 8}});
  const DiffResult diff = Diff();
  EXPECT_EQ(diff.lines,
            std::vector<std::string>{
                "new/a.zip: note: the archives hold the same entries once names are lower-cased "
                "(they differ only in compression, dates, order, comments or the case of names); "
                "left as it is"});
  // Neither an archive record nor a whole file: the players keep OLD's archive as it is.
  EXPECT_EQ(diff.contents, "version 12\n");
}

TEST(TreeDiffTest, OldEntriesThatLowerCaseAlikeAreAllReplaced) {
  TempFolder folder;
  // The rebuild would keep both old entries as "a.txt"; the new entry's name
  // excludes both.
  WriteZip("old/one.zip", {{"A.txt", "1"}, {"a.txt", "2"}});
  // This entry equals OLD's second one byte for byte, but it cannot simply be kept, since OLD's
  // A.txt would be kept beside it under the same name.
  WriteZip("new/one.zip", {{"a.txt", "2"}});
  WriteZip("old/two.zip", {{"A.txt", "1"}, {"a.txt", "2"}, {"b", "b"}});
  // No new entry takes the name here, so a drop is needed; the single line for a.txt covers both
  // old entries.
  WriteZip("new/two.zip", {{"b", "b"}});
  const DiffResult diff = Diff();
  EXPECT_EQ(diff.lines, std::vector<std::string>{});
  EXPECT_EQ(diff.contents,
            "version 12\n"
            "archive one.zip\n"
            "  add a.txt \"2\"\n"
            "archive two.zip\n"
            "  drop a.txt\n");
}

TEST(TreeDiffTest, AddedAndChangedEntriesAreSentUnderLowerCasedNames) {
  // What `zip -r` makes of ordinary folders: names in mixed case, Cyrillic
  // capitals among them (Windows-1251 bytes), folder entries included.
  TempFolder folder;
  // Method 0 stores the folder entry without compression; entries that name no method use the
  // fixture's default.
  WriteZip("old/a.zip", {{"Data/", "", 0},
                         {"Data/Keep.TXT", "keep"},
                         {"Data/Change.txt", "1"},
                         {"Data/\xD2\xE5\xF1\xF2.txt", "old"}});  // "Тест.txt"
  // Data/ and Keep.TXT are unchanged and stay out of the patch, capitals and all. The other five
  // entries are two changed and three added ones.
  WriteZip("new/a.zip", {{"Data/", "", 0},
                         {"Data/Keep.TXT", "keep"},
                         {"Data/Change.txt", "2"},
                         {"Data/\xD2\xE5\xF1\xF2.txt", "new"},
                         {"Data/Sub/", "", 0},
                         {"Data/Sub/New.DDS", "n"},
                         {"lower.txt", "l"}});
  // Asked for because the count of lower-cased names is found in the report and not in the
  // diagnostics.
  TreeDiffReport report;
  Diagnostics diagnostics;
  const PatchContents contents = DiffTrees("old", "new", 12, diagnostics, &report);
  EXPECT_EQ(Lines(diagnostics), std::vector<std::string>{});
  // Lower-casing reaches beyond ASCII: in the Cyrillic name the first byte D2 becomes F2, and the
  // rest, already lower case, stays.
  EXPECT_EQ(DescribeContents(contents),
            "version 12\n"
            "archive a.zip\n"
            "  add data/change.txt \"2\"\n"
            "  add data/\\xF2\\xE5\\xF1\\xF2.txt \"new\"\n"
            "  add data/sub/ \"\"\n"
            "  add data/sub/new.dds \"n\"\n"
            "  add lower.txt \"l\"\n");
  // Every added or changed name but the one already in lower case.
  EXPECT_EQ(report.lowered_entries, 4u);
}

TEST(TreeDiffTest, NamesThatAreNotWindows1251AreMatchedAndSentAsStored) {
  // As Info-ZIP's zip writes Cyrillic names on Linux: UTF-8 without a mark.
  // The rebuild keeps such names as stored, so the patch names them so too.
  TempFolder folder;
  // The three names share a prefix with a capital T, which shows in the expected text whether a
  // name was lower-cased.
  const std::string oak = "Textures/\xD0\x94\xD1\x83\xD0\xB1.dds";  // "Дуб.dds"
  const std::string ash = "Textures/\xD0\xAF\xD1\x81\xD0\xB5\xD0\xBD\xD1\x8C.dds";
  const std::string elm = "Textures/\xD0\x92\xD1\x8F\xD0\xB7.dds";
  // The last name is plain Windows-1251 in the same archive, so the choice between lower-casing
  // and keeping a name as stored is made entry by entry.
  WriteZip("old/a.zip", {{oak, "oak"}, {ash, "ash 1"}, {elm, "elm"}, {"\xD2\xE5\xF1\xF2", "1"}});
  // One entry for each fate: oak is kept, ash changed, elm dropped, and the Windows-1251 name
  // changed.
  WriteZip("new/a.zip", {{oak, "oak"}, {ash, "ash 2"}, {"\xD2\xE5\xF1\xF2", "2"}});
  Diagnostics diagnostics;
  const PatchContents contents = DiffTrees("old", "new", 12, diagnostics);
  // The UTF-8 names keep their capitals, the drop line included, as a lower-cased name would not
  // match what the rebuild finds. The Windows-1251 one goes from D2 to F2.
  EXPECT_EQ(DescribeContents(contents),
            "version 12\n"
            "archive a.zip\n"
            "  add Textures/\\xD0\\xAF\\xD1\\x81\\xD0\\xB5\\xD0\\xBD\\xD1\\x8C.dds \"ash 2\"\n"
            "  add \\xF2\\xE5\\xF1\\xF2 \"2\"\n"
            "  drop Textures/\\xD0\\x92\\xD1\\x8F\\xD0\\xB7.dds\n");
  // The changed and the kept UTF-8 name both draw a warning.
  EXPECT_EQ(Lines(diagnostics).size(), 2u);
}

// Appends four bytes to `text` that give it the CRC-32 `target`: the CRC
// register is run backwards from the target to find the table indices the
// four steps must use, then forwards to find the bytes that select them.
std::string WithCrc(std::string text, std::uint32_t target) {
  // The byte-wise table for the reflected CRC-32, the same checksum that zlib's crc32 computes
  // further down.
  std::uint32_t table[256];
  // Maps the top byte of a table entry back to its index. This works because the 256 entries all
  // have different top bytes.
  std::uint8_t index_of_top[256];
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
    index_of_top[c >> 24] = static_cast<std::uint8_t>(i);
  }
  std::uint8_t indices[4];
  // CRC-32 inverts the register at the end, so inverting the target gives the register as it must
  // stand after the last byte.
  std::uint32_t r = target ^ 0xFFFFFFFFu;
  // A forward step is r = (r >> 8) ^ table[index]. The shift leaves the top byte zero, so the new
  // top byte comes from the table entry alone and tells which index was used.
  for (int i = 3; i >= 0; --i) {
    indices[i] = index_of_top[r >> 24];
    // Undoes that step. The lowest byte stays unknown and is left zero, so the known part shrinks
    // from 32 bits to 24, 16 and 8; that still covers the top byte each of the four rounds needs.
    r = (r ^ table[indices[i]]) << 8;
  }
  r = static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))) ^
      0xFFFFFFFFu;
  // Four steps shift the old register out completely, so the result depends on the four indices
  // alone and ends at the target whatever the text before was.
  for (std::uint8_t index : indices) {
    // A step picks its table entry by (r ^ byte) & 0xFF, so the byte that selects a wanted index
    // is r ^ index.
    text.push_back(static_cast<char>((r ^ index) & 0xFF));
    r = (r >> 8) ^ table[index];
  }
  return text;
}

// The checksum as zlib counts it from the start value 0; it is used to take the target and then to
// confirm the forgery.
std::uint32_t Crc(const std::string& text) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

TEST(TreeDiffTest, EntriesAreComparedByTheirBytesNotTheirCrc) {
  const std::string old_bytes = "the old entry's bytes";
  // The prefix has 17 characters and four bytes are appended, which makes 21, the length of the
  // old text. A comparison by size and CRC could not tell the two apart.
  const std::string new_bytes = WithCrc("the new entry!...", Crc(old_bytes));
  // These three conditions are what makes the test mean something, so it ends here if one does not
  // hold.
  ASSERT_EQ(new_bytes.size(), old_bytes.size());
  ASSERT_EQ(Crc(new_bytes), Crc(old_bytes));
  ASSERT_NE(new_bytes, old_bytes);

  TempFolder folder;
  WriteZip("old/a.zip", {{"e", old_bytes}, {"same", "s"}});
  WriteZip("new/a.zip", {{"e", new_bytes}, {"same", "s"}});
  const DiffResult diff = Diff();
  EXPECT_EQ(diff.lines, std::vector<std::string>{});
  // The forged bytes need not be printable, so the expected text is made from a PatchContents
  // built by hand: version 12, no files, one archive with one new entry and no drops, no removals.
  EXPECT_EQ(diff.contents, DescribeContents({12, {}, {{"a.zip", {{"e", new_bytes}}, {}}}, {}}));
}

// An OLD archive that cannot be edited entry by entry, with the reason that the note has to give.
struct WholeCase {
  const char* name;
  // Entries of OLD's archive only; NEW's is the same plain one in every case.
  std::vector<ZipFixtureEntry> old_entries;
  // The end of the note, after the fixed words about a whole file.
  std::string why;
};

TEST(TreeDiffTest, OldArchivesTheRebuildCannotCopyTravelWhole) {
  // Flag 0x0001 is the zip format's mark for an encrypted entry. The long name has 257 bytes, one
  // more than allowed; the test after this one takes exactly 256.
  const WholeCase cases[] = {
      {"an encrypted entry",
       {{"e", "x", 0, 0x0001}},
       "OLD's entry 'e' is encrypted, which the rebuild would not keep"},
      {"a name over 256 bytes",
       {{std::string(257, 'n'), "x", 0}},
       "OLD's entry '" + std::string(257, 'n') + "' has a name over 256 bytes"},
  };
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    WriteZip("old/a.zip", c.old_entries);
    // Nothing is wrong with this archive, so the fallback can only be due to OLD's.
    WriteZip("new/a.zip", {{"e", "new"}});
    const DiffResult diff = Diff();
    EXPECT_EQ(diff.lines,
              std::vector<std::string>{"new/a.zip: note: sent as a whole file: " + c.why});
    EXPECT_EQ(diff.contents, "version 12\n" + FileLine("a.zip", ReadFile("new/a.zip")));
  }
}

TEST(TreeDiffTest, AnOldNameOfExactly256BytesIsRebuilt) {
  TempFolder folder;
  const std::string name(256, 'n');
  // The second entry, dropped in NEW, gives the rebuild something to do. Without it the archives
  // would hold the same entries, and the limit on names would not be put to use.
  WriteZip("old/a.zip", {{name, "x"}, {"gone", "g"}});
  WriteZip("new/a.zip", {{name, "x"}});
  const DiffResult diff = Diff();
  EXPECT_EQ(diff.lines, std::vector<std::string>{});
  EXPECT_EQ(diff.contents, "version 12\narchive a.zip\n  drop gone\n");
}

// Trees the diff must refuse. The lines are the complete output, so a case also shows that one
// mistake does not set off further messages.
struct RefusalCase {
  const char* name;
  // Run with the case's own TempFolder already in place; some cases make one of the roots a link
  // or a plain file, or leave it out.
  std::function<void()> make_trees;
  std::vector<std::string> lines;
};

TEST(TreeDiffTest, RefusesWhatThePatchCannotExpressFaithfully) {
  const RefusalCase cases[] = {
      {"a symbolic link",
       [] {
         // The file a is equal on both sides and the link's target exists, so nothing but the link
         // itself can be the reason.
         WriteHostFile("old/a", "a");
         WriteHostFile("new/a", "a");
         fs::create_symlink("a", "new/link");
       },
       {"new/link: is a symbolic link; a patch can only carry files and folders"}},
      {"a named pipe",
       [] {
         // Both roots are made by hand as no ordinary file is written into them; a missing one
         // would be refused first, for another reason.
         fs::create_directories("old");
         fs::create_directories("new");
         ASSERT_EQ(mkfifo("new/pipe", 0600), 0);
       },
       {"new/pipe: is neither a file nor a folder"}},
      {"names that differ only in case",
       [] {
         // Needs a file system that tells case apart. The clash of the two folders is reported
         // once, for the folders, though the files in them have different names.
         fs::create_directories("old");
         WriteHostFile("new/Data/a.txt", "1");
         WriteHostFile("new/data/b.txt", "2");
         WriteHostFile("new/x.TXT", "3");
         WriteHostFile("new/x.txt", "4");
       },
       {"new/data: differs only in case from 'new/Data'; Windows cannot hold both",
        "new/x.txt: differs only in case from 'new/x.TXT'; Windows cannot hold both"}},
      {"a change of case alone",
       [] {
         // The bytes differ as well, so this is a changed file, and it is refused all the same on
         // account of its name.
         WriteHostFile("old/Readme.txt", "r");
         WriteHostFile("new/README.txt", "r2");
       },
       {"new/README.txt: is named 'Readme.txt' in OLD; a change of case alone cannot be "
        "expressed, since Windows file names ignore case"}},
      {"a folder renamed by a change of case alone",
       [] {
         // One line for the folder is all. Neither the file that is gone nor the added one gets a
         // message of its own.
         WriteHostFile("old/Data/a.txt", "a");
         WriteHostFile("new/data/b.txt", "b");
       },
       {"new/data: is named 'Data' in OLD; a folder cannot be renamed by a change of case alone, "
        "since Windows file names ignore case"}},
      {"a folder turning into a file and a file into a folder",
       [] {
         // Both directions at once. Each is reported on the path that is a file, so one line names
         // NEW's tree and the other OLD's.
         WriteHostFile("old/saves/1.sav", "s");
         WriteHostFile("new/saves", "now a file");
         WriteHostFile("old/logs", "a file");
         WriteHostFile("new/logs/1.log", "now a folder");
       },
       {"new/saves: is a file in NEW but a folder in OLD; a patch cannot remove folders",
        "old/logs: is a file in OLD but a folder in NEW; a patch cannot create a folder where a "
        "file stands"}},
      {"a name Windows-1251 cannot hold",
       [] {
         fs::create_directories("old");
         WriteHostFile("new/\xE2\x9C\x93.txt", "x");
       },
       {"new/\xE2\x9C\x93.txt: its path has the character '\xE2\x9C\x93' (U+2713), which "
        "Windows-1251 cannot hold"}},
      {"new entries that lower-case alike",
       [] {
         // The entry x is equal in both, and the clash lies in NEW alone: a patch naming "dup"
         // could mean either entry.
         WriteZip("old/a.zip", {{"x", "x"}});
         WriteZip("new/a.zip", {{"x", "x"}, {"Dup", "1"}, {"dup", "2"}});
       },
       {"new/a.zip: entries 'Dup' and 'dup' have the same lower-cased name; the patched archive "
        "could not tell them apart"}},
      {"entries that lower-case alike beside an upper-case entry that would be sent",
       [] {
         // New.txt would be sent as new.txt, which is no error. The case shows that such an entry
         // does not add to or hide the message about the two that clash.
         WriteZip("old/a.zip", {{"x", "x"}});
         WriteZip("new/a.zip", {{"New.txt", "n"},
                                {"\xC4\xE0\xED\xED\xFB\xE5", "1"},
                                {"\xE4\xE0\xED\xED\xFB\xE5", "2"}});
       },
       {"new/a.zip: entries '\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5' and "
        "'\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5' have the same lower-cased name; the "
        "patched archive could not tell them apart"}},
      {"a new entry with a UTF-8 name",
       [] {
         // Flag 0x0800 marks the name as UTF-8, and the patch has no way to carry that mark.
         // Unmarked UTF-8 names only draw a warning, since their bytes arrive as they were.
         WriteZip("old/a.zip", {{"x", "x"}});
         // The euro sign's UTF-8 bytes hold no Windows-1251 capital.
         WriteZip("new/a.zip", {{"\xE2\x82\xAC.txt", "d", 8, 0x0800}});
       },
       {"new/a.zip: added entry '\xE2\x82\xAC.txt' has a UTF-8 name; the rebuild stores names as "
        "Windows-1251 bytes, so it would read differently"}},
      {"a new entry whose name leaves the archive",
       [] {
         // Refused when the patch is made and not left to the patcher, which the message says
         // would turn the name down.
         WriteZip("old/a.zip", {{"x", "x"}});
         WriteZip("new/a.zip", {{"x", "x"}, {"../../evil.txt", "e"}});
       },
       {"new/a.zip: added entry '../../evil.txt' is rooted, has a drive prefix or a '..' "
        "component; whoever extracts the archive would get a file outside its folder, so the "
        "patcher refuses it"}},
      {"a missing tree", [] { fs::create_directories("new"); }, {"old: does not exist"}},
      {"a tree that is a file and a missing one",
       [] {
         // Both roots are looked at before the diff gives up, so the author sees two messages in
         // one run.
         WriteHostFile("old", "a file");
         fs::create_directories("elsewhere/empty");
       },
       {"old: is not a folder", "new: does not exist"}},
      {"NEW inside OLD",
       [] {
         // NEW is a link to a folder within OLD. The paths as typed look separate, so the overlap
         // is found only once links are followed.
         WriteHostFile("old/gf.exe", "1");
         WriteHostFile("old/new/gf.exe", "2");
         fs::create_symlink("old/new", "new");
       },
       {"new: is inside OLD ('old'); the trees must be separate folders"}},
      {"OLD inside NEW",
       [] {
         // The same the other way round, and the message is then given against OLD.
         WriteHostFile("new/old/gf.exe", "1");
         fs::create_symlink("new/old", "old");
       },
       {"old: is inside NEW ('new'); the trees must be separate folders"}},
      {"one folder twice",
       [] {
         // Two different names for one folder, again told apart from real neighbours only by
         // following the link.
         WriteHostFile("old/gf.exe", "1");
         fs::create_symlink("old", "new");
       },
       {"new: is the same folder as OLD ('old')"}},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    c.make_trees();
    const DiffResult diff = Diff();
    EXPECT_EQ(diff.lines, c.lines);
    // Checked beside the lines, as the text of an error carries no word that would set it off from
    // a note or a warning.
    EXPECT_TRUE(diff.errors);
  }
}

TEST(TreeDiffTest, WarnsAboutFoldersAPatchCannotCreateOrDelete) {
  TempFolder folder;
  // Both gone and gone/sub vanish, and each is named in a warning of its own.
  WriteHostFile("old/gone/sub/x.txt", "x");
  // Its file goes but the folder is still in NEW, though empty. OLD has that folder already, so
  // there is nothing to create or delete and no warning.
  WriteHostFile("old/kept/y.txt", "y");
  fs::create_directories("new/kept");
  // The outer folder holds just another empty one. It has no file anywhere below it, so it counts
  // as empty and both are listed.
  fs::create_directories("new/empty/inner");
  WriteHostFile("new/full/z.txt", "z");
  const DiffResult diff = Diff();
  EXPECT_EQ(diff.lines,
            (std::vector<std::string>{
                "new/empty: warning: an empty folder cannot be created by a patch; it is left out",
                "new/empty/inner: warning: an empty folder cannot be created by a patch; it is "
                "left out",
                "old/gone: warning: is gone from NEW, but a patch cannot delete folders; it stays "
                "behind, emptied of its files",
                "old/gone/sub: warning: is gone from NEW, but a patch cannot delete folders; it "
                "stays behind, emptied of its files"}));
  EXPECT_FALSE(diff.errors);
  // The warnings take nothing away from the patch: the new file is still sent, and the files in
  // both old folders are still removed.
  EXPECT_EQ(diff.contents,
            "version 12\nfile full\\\\z.txt \"z\"\nremove gone\\\\sub\\\\x.txt\nremove "
            "kept\\\\y.txt\n");
}

TEST(TreeDiffTest, RefusesFilesOverTheContainersLimit) {
  TempFolder folder;
  fs::create_directories("old");
  WriteHostFile("new/huge.bin", "");
  // Stretches the empty file to 4294967296 bytes, one more than the limit of 4294967295, without
  // the test having to write that much data.
  fs::resize_file("new/huge.bin", 0x100000000ull);
  const DiffResult diff = Diff();
  // Two limits are passed, each with its own line: the single file's, and that of the whole
  // container, which comes to 20 bytes more than the file.
  EXPECT_EQ(diff.lines,
            (std::vector<std::string>{
                "new/huge.bin: is 4294967296 bytes; a patch can carry at most 4294967295 bytes "
                "per file",
                "NEW: the container would be 4294967316 bytes; it can hold at most 4294967295"}));
  EXPECT_TRUE(diff.errors);
}

// Flips a byte of the first entry's data: a stored entry's bytes begin right
// after its 30-byte local header and its name.
void DamageFirstEntry(const std::string& path, std::size_t name_size) {
  // Needs an entry stored without compression and without an extra field in its local header, or
  // the offset would not be the first byte of the data.
  std::string bytes = ReadFile(path);
  // XOR with a value other than zero is sure to change the byte, so the data no longer fits the
  // CRC recorded for it. For a name of one byte the offset is 31.
  bytes[30 + name_size] ^= 0x55;
  WriteHostFile(path, bytes);
}

TEST(TreeDiffTest, ANewArchiveWithAnUnreadableEntryTravelsWhole) {
  TempFolder folder;
  WriteZip("old/a.zip", {{"e", "old bytes", 0}});
  WriteZip("new/a.zip", {{"e", "new bytes", 0}});
  // The headers stay whole, so the archive still lists its entries and the damage shows only when
  // this one is read.
  DamageFirstEntry("new/a.zip", 1);
  const DiffResult diff = Diff();
  EXPECT_EQ(diff.lines,
            std::vector<std::string>{
                "new/a.zip: note: sent as a whole file: NEW's entry 'e' cannot be read"});
  // The damaged file travels just as it stands in NEW.
  EXPECT_EQ(diff.contents, "version 12\n" + FileLine("a.zip", ReadFile("new/a.zip")));
}

TEST(TreeDiffTest, AnUnreadableOldEntryIsReplaced) {
  TempFolder folder;
  WriteZip("old/a.zip", {{"e", "same bytes", 0}, {"f", "f"}});
  WriteZip("new/a.zip", {{"e", "same bytes", 0}, {"f", "f"}});
  // Before the damage the two archives were the same, so the damage is the whole reason for the
  // patch.
  DamageFirstEntry("old/a.zip", 1);
  const DiffResult diff = Diff();
  EXPECT_EQ(diff.lines, std::vector<std::string>{});
  // The old entry cannot be compared or copied, so NEW's bytes are sent for it. f can still be
  // read and is kept, and no fallback to a whole file is needed.
  EXPECT_EQ(diff.contents, "version 12\narchive a.zip\n  add e \"same bytes\"\n");
}

// Makes the end record claim one entry more than the central directory holds,
// so that walking the directory runs into bytes that are no header.
void ClaimOneMoreEntry(const std::string& path) {
  std::string bytes = ReadFile(path);
  // The end record is 22 bytes long when there is no comment and stands last in the file, so it is
  // found by counting back from the end.
  const std::size_t end_record = bytes.size() - 22;  // no archive comment
  // The format holds the entry count twice, for this disk and in total. Both are raised, so that
  // they still agree. Only the low byte of each is touched, without a carry, so the archive must
  // have fewer than 255 entries.
  for (std::size_t field : {end_record + 8, end_record + 10}) ++bytes[field];
  WriteHostFile(path, bytes);
}

TEST(TreeDiffTest, AnArchiveWithADamagedDirectoryTravelsWhole) {
  // Damage on either side forces the whole file: OLD's directory is needed to know what to keep,
  // NEW's to know what to send.
  for (const char* side : {"old", "new"}) {
    SCOPED_TRACE(side);
    TempFolder folder;
    WriteZip("old/a.zip", {{"e", "1"}, {"f", "f"}});
    WriteZip("new/a.zip", {{"e", "2"}, {"f", "f"}});
    ClaimOneMoreEntry(std::string(side) + "/a.zip");
    const DiffResult diff = Diff();
    // The note is always given against NEW's file, the one that is sent, and the words after it
    // say whose directory is at fault.
    EXPECT_EQ(diff.lines, std::vector<std::string>{"new/a.zip: note: sent as a whole file: " +
                                                   std::string(side[0] == 'o' ? "OLD" : "NEW") +
                                                   "'s central directory is damaged"});
    EXPECT_EQ(diff.contents, "version 12\n" + FileLine("a.zip", ReadFile("new/a.zip")));
  }
}

// What a record may go as a delta from: its base, named but not read.
std::string BaseText(const std::shared_ptr<const ByteSource>& base) {
  // No base means the record can only be sent in full.
  if (!base) return "none";
  std::string bytes, error;
  // A read error becomes part of the text, so it shows up in the comparison as a difference and is
  // not lost.
  if (!ReadSourceBytes(*base, &bytes, &error)) return "unreadable: " + error;
  // Describe names where the bytes come from, for an entry the archive and the entry's name in it.
  return base->Describe() + " \"" + bytes + "\"";
}

TEST(TreeDiffTest, ChangedFilesAndEntriesNameOldsBytesAsTheirBase) {
  TempFolder folder;
  WriteHostFile("old/changed.bin", "old bytes");
  // Differs from OLD in length as well as in bytes; a base is any earlier content at the same
  // path, not only one of equal size.
  WriteHostFile("new/changed.bin", "new bytes!");
  WriteHostFile("new/fresh.bin", "fresh");
  // Turning into an archive is a change of a file like any other.
  WriteHostFile("old/became.zip", "not yet an archive");
  WriteZip("new/became.zip", {{"e", "e"}});
  // One entry is stored and one deflated, as the base must give the unpacked bytes in either case.
  // Twice and twice fall together once lower-cased.
  WriteZip("old/a.zip",
           {{"stored", "old s", 0}, {"deflated", "old d", 8}, {"Twice", "t1"}, {"twice", "t2"}});
  // fresh has no counterpart in OLD, while twice has two; both end up without a base, for opposite
  // reasons.
  WriteZip("new/a.zip",
           {{"stored", "new s", 0}, {"deflated", "new d", 8}, {"twice", "t3"}, {"fresh", "f"}});
  Diagnostics diagnostics;
  const PatchContents contents = DiffTrees("old", "new", 12, diagnostics);
  std::string text;
  // Files come first and archive entries after them. The entries appear in the order of NEW's
  // archive, which is why the expected lines are not sorted by name.
  for (const WholeFile& file : contents.files) {
    text += file.path + " <- " + BaseText(file.base) + "\n";
  }
  for (const ArchiveEdit& archive : contents.archives) {
    for (const NewEntry& entry : archive.new_entries) {
      text += archive.path + ": " + entry.name + " <- " + BaseText(entry.base) + "\n";
    }
  }
  // Two OLD entries the rebuild names alike leave it no one base.
  EXPECT_EQ(text,
            "became.zip <- old/became.zip \"not yet an archive\"\n"
            "changed.bin <- old/changed.bin \"old bytes\"\n"
            "fresh.bin <- none\n"
            "a.zip: stored <- old/a.zip: entry 'stored' \"old s\"\n"
            "a.zip: deflated <- old/a.zip: entry 'deflated' \"old d\"\n"
            "a.zip: twice <- none\n"
            "a.zip: fresh <- none\n");
  // Nothing is a delta yet: that is for MakeDeltas.
  for (const WholeFile& file : contents.files) EXPECT_FALSE(file.delta);
}

}  // namespace
}  // namespace patchpack
