// `patchpack build` and `patchpack diff` as people run them: exit status,
// what they print, and the payload file they leave.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/patchpack/authoring/contents_text.h"
#include "tests/patchpack/authoring/program_run.h"
#include "tests/patchpack/authoring/zip_fixture.h"
#include "tests/support/temp_folder.h"
#include "tools/patchpack/authoring/host_files.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack {
namespace {

namespace fs = std::filesystem;
using patcher::testing::TempFolder;
using patcher::testing::WriteHostFile;
using testing::DescribeContents;
using testing::ProgramResult;
using testing::ReadPayload;

// Runs the built program with args and hands back its exit status and both output streams.
// stderr_on_terminal decides whether the program sees a terminal on stderr, on which its progress
// display depends.
ProgramResult Patchpack(const std::vector<std::string>& args, bool stderr_on_terminal = false) {
  return testing::RunProgram(PATCHPACK_PROGRAM, args, stderr_on_terminal);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::string bytes, error;
  // The failure is not fatal: the test goes on with whatever was read, so a missing file usually
  // also shows up in the comparison that follows.
  if (!ReadHostFile(path, &bytes, &error)) ADD_FAILURE() << path << " " << error;
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The three lines that end a successful run, for the payload at `path`.
std::string ResultLines(const std::string& path) {
  // The numbers are taken from the file itself, so a test pins the form of these lines without
  // pinning how well the payload compresses. The file must exist and hold at least 10 bytes, since
  // its header is read below.
  const std::vector<std::uint8_t> payload = ReadBytes(path);
  // The container's size is stored in bytes 6 to 9, lowest byte first: 2C 01 00 00 gives 0x2C +
  // 0x01 * 256 = 300. The top byte is widened to unsigned before the shift, because a byte of 0x80
  // or more moved up by 24 would reach the sign bit of an int.
  const std::uint32_t container = payload[6] | payload[7] << 8 | payload[8] << 16 |
                                  static_cast<std::uint32_t>(payload[9]) << 24;
  return "payload: " + path + " (" + std::to_string(payload.size()) + " bytes)\n" +
         "container: " + std::to_string(container) + " bytes\n" +
         "sha1: " + Sha1Hex(payload.data(), payload.size()) + "\n";
}

// The files by which the patcher recognises a game folder.
void WriteGameMarkers(const std::string& root, const std::string& game) {
  WriteHostFile(root + "/gf.exe", game);
  WriteHostFile(root + "/data/game.ini", "[game]\r\n");
}

void WriteSampleManifest() {
  WriteHostFile("patch/gf.exe", "MZ new game");
  WriteHostFile("patch/sword.dds", "sword");
  WriteHostFile("patch/patch.txt",
                "version 12\n"
                "file gf.exe <- gf.exe\n"
                "archive data/textures.zip\n"
                "  add icons/sword.dds <- sword.dds\n"
                "  drop icons/old.dds\n"
                "remove data/obsolete.dat\n");
}

TEST(PatchpackBuildCli, WritesThePayloadAndSaysWhatItHolds) {
  TempFolder folder;
  WriteSampleManifest();
  const ProgramResult run = Patchpack({"build", "patch/patch.txt", "-o", "out.bin"});
  EXPECT_EQ(run.exit_status, 0);
  // Not a terminal: no progress, and nothing else to say.
  EXPECT_EQ(run.err, "");
  // The manifest's forward slashes come out as backslashes, the form in which the payload keeps
  // target paths.
  EXPECT_EQ(run.out,
            "version 12\n"
            "whole files: 1 (11 bytes)\n"
            "archives: 1 (1 new entry, 5 bytes; 1 excluded name)\n"
            "  data\\textures.zip: 1 new (5 bytes), 1 excluded\n"
            "removals: 1\n" +
                ResultLines("out.bin"));

  const std::vector<std::uint8_t> payload = ReadBytes("out.bin");
  // The shipped payload's header: filter flag 0, properties 0x5D, 32 MiB dictionary.
  ASSERT_GT(payload.size(), 34u);
  // The dictionary size in bytes 2 to 5 is stored lowest byte first, so 00 00 00 02 is 0x02000000,
  // which is 33554432 bytes or 32 MiB.
  EXPECT_EQ(payload[0], 0);
  EXPECT_EQ(payload[1], 0x5D);
  EXPECT_EQ(std::vector<std::uint8_t>(payload.begin() + 2, payload.begin() + 6),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x02}));
  // Reading the payload back proves that it can be decoded and not only that a file was written.
  // The description escapes a backslash as two, hence four in the C++ literal; entry names inside
  // an archive keep their forward slash.
  EXPECT_EQ(DescribeContents(ReadPayload(payload)),
            "version 12\n"
            "file gf.exe \"MZ new game\"\n"
            "archive data\\\\textures.zip\n"
            "  add icons/sword.dds \"sword\"\n"
            "  drop icons/old.dds\n"
            "remove data\\\\obsolete.dat\n");
  // No file under the temporary name may remain beside the finished payload.
  EXPECT_FALSE(fs::exists("out.bin.partial"));
}

TEST(PatchpackBuildCli, BcjSetsTheFilterFlagAndTheContainerStaysTheSame) {
  TempFolder folder;
  WriteSampleManifest();
  ASSERT_EQ(Patchpack({"build", "patch/patch.txt", "-o", "plain.bin"}).exit_status, 0);
  ASSERT_EQ(Patchpack({"build", "--bcj", "patch/patch.txt", "-o", "bcj.bin"}).exit_status, 0);
  const std::vector<std::uint8_t> bcj = ReadBytes("bcj.bin");
  EXPECT_EQ(bcj[0], 1);
  // The decoded contents are compared and not the files, since the filter flag alone already makes
  // the two payloads differ.
  EXPECT_EQ(DescribeContents(ReadPayload(bcj)),
            DescribeContents(ReadPayload(ReadBytes("plain.bin"))));
}

TEST(PatchpackBuildCli, ShowsProgressOnATerminal) {
  TempFolder folder;
  WriteSampleManifest();
  // The last argument puts stderr on a terminal, the one difference from the first test, where the
  // same command must leave stderr empty.
  const ProgramResult run = Patchpack({"build", "patch/patch.txt", "-o", "out.bin"}, true);
  EXPECT_EQ(run.exit_status, 0);
  // Only the final step is looked for; how many steps are shown before it, and how they overwrite
  // each other, is left open.
  EXPECT_NE(run.err.find("compressing 100%"), std::string::npos) << run.err;
}

TEST(PatchpackBuildCli, LevelChangesThePayloadButNotTheContainerOrTheHeader) {
  TempFolder folder;
  WriteSampleManifest();
  std::string text;
  // The sample files are too small for levels to show a difference, so gf.exe becomes 20000 lines
  // of text. The numbers jump about, 0, 919, 838 and so on, and come round again after 1000 lines,
  // which leaves a stronger search something to find. The largest product, 19999 * 7919, still
  // fits an int.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of text\n";
  WriteHostFile("patch/gf.exe", text);
  ASSERT_EQ(Patchpack({"build", "patch/patch.txt", "-o", "default.bin"}).exit_status, 0);
  ASSERT_EQ(Patchpack({"build", "patch/patch.txt", "-o", "fast.bin", "--level", "0"}).exit_status,
            0);
  ASSERT_EQ(Patchpack({"build", "patch/patch.txt", "-o", "nine.bin", "--level", "9"}).exit_status,
            0);
  const std::vector<std::uint8_t> fast = ReadBytes("fast.bin");
  const std::vector<std::uint8_t> slow = ReadBytes("default.bin");
  // Level 9 is the default, so naming it must change nothing; this holds only while equal input
  // gives equal output.
  EXPECT_EQ(ReadBytes("nine.bin"), slow);
  EXPECT_GT(fast.size(), slow.size());
  // These 14 bytes take in the filter flag, the properties, the dictionary size and the
  // container's size. A faster level must not shrink the dictionary written in the header,
  // although the compressed data after it differs.
  EXPECT_EQ(std::vector<std::uint8_t>(fast.begin(), fast.begin() + 14),
            std::vector<std::uint8_t>(slow.begin(), slow.begin() + 14));
  EXPECT_EQ(DescribeContents(ReadPayload(fast)), DescribeContents(ReadPayload(slow)));
}

TEST(PatchpackBuildCli, ReportsEveryErrorAndWritesNothing) {
  TempFolder folder;
  WriteHostFile("patch/patch.txt",
                "version 12\n"
                "file gf.exe <- missing.exe\n"
                "archive data/a.zip\n"
                "  add Big.dds <- missing.dds\n"
                "file ../x <- patch.txt\n");
  // A payload from an earlier run lies at the output path, to show that a failed run leaves it as
  // it was and does not empty it first.
  WriteHostFile("out.bin", "an older payload");
  const ProgramResult run = Patchpack({"build", "patch/patch.txt", "-o", "out.bin"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "patch/patch.txt:2: source file 'missing.exe' does not exist\n"
            "patch/patch.txt:4: entry 'Big.dds' has upper-case letters; the rebuild lower-cases "
            "old entry names, so it could never match one (write 'big.dds')\n"
            "patch/patch.txt:4: source file 'missing.dds' does not exist\n"
            "patch/patch.txt:5: target '../x' has a '..' component, which would leave the game "
            "folder\n"
            "patchpack build: 4 errors; no payload written\n");
  EXPECT_EQ(ReadBytes("out.bin"),
            (std::vector<std::uint8_t>{'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ', 'p', 'a', 'y',
                                       'l', 'o', 'a', 'd'}));
}

// err is all that the program prints on stderr: the complaint, then the short usage of the command
// that was given.
struct UsageCase {
  std::vector<std::string> args;
  std::string err;
};

TEST(PatchpackCli, UsageErrorsExitWithTwo) {
  const std::string build_usage =
      "usage: patchpack build MANIFEST -o PAYLOAD [--bcj] [--strict] [--level L]\n"
      "Run 'patchpack build --help' for the details.\n";
  const std::string diff_usage =
      "usage: patchpack diff OLD_DIR NEW_DIR --version N -o PAYLOAD [--bcj] [--strict]\n"
      "                      [--exclude PATTERN]... [--no-default-excludes] [--level L]\n"
      "                      [--no-delta] [--verbose]\n"
      "Run 'patchpack diff --help' for the details.\n";
  // Neither m.txt nor the folders old and new exist here, yet each case exits with 2 and complains
  // of the command line: the arguments are checked before a file is looked for. --exclude belongs
  // to diff alone, so build calls it unknown. Where a good --exclude comes before a bad one, only
  // the bad one is named. 3000000000 is a whole number but above 2147483647, so it gets the range
  // message and not the one for 12x.
  const UsageCase cases[] = {
      {{"build"}, "patchpack build: give one MANIFEST\n" + build_usage},
      {{"build", "m.txt"}, "patchpack build: give the output: -o PAYLOAD\n" + build_usage},
      {{"build", "m.txt", "-o"}, "patchpack build: -o needs a value\n" + build_usage},
      {{"build", "m.txt", "-o", "a", "--fast"},
       "patchpack build: unknown option --fast\n" + build_usage},
      {{"build", "m.txt", "-o", "a", "--level", "10"},
       "patchpack build: --level takes a number from 0 (fastest) to 9 (smallest, the default), "
       "not '10'\n" +
           build_usage},
      {{"diff", "old", "new", "--version", "1", "-o", "p.bin", "--level", "x"},
       "patchpack diff: --level takes a number from 0 (fastest) to 9 (smallest, the default), "
       "not 'x'\n" +
           diff_usage},
      {{"build", "m.txt", "-o", "a", "--exclude", "*.bak"},
       "patchpack build: unknown option --exclude\n" + build_usage},
      {{"diff", "old", "new", "-o", "p.bin"}, "patchpack diff: give --version N\n" + diff_usage},
      {{"diff", "old", "--version", "1", "-o", "p.bin"},
       "patchpack diff: give OLD_DIR and NEW_DIR\n" + diff_usage},
      {{"diff", "old", "new", "--version", "12x", "-o", "p.bin"},
       "patchpack diff: version '12x' is not a whole number\n" + diff_usage},
      {{"diff", "old", "new", "--version", "3000000000", "-o", "p.bin"},
       "patchpack diff: version 3000000000 is out of range (-2147483648 to 2147483647)\n" +
           diff_usage},
      {{"diff", "old", "new", "--version", "1", "-o", "p.bin", "--exclude"},
       "patchpack diff: --exclude needs a value\n" + diff_usage},
      {{"diff", "old", "new", "--version", "1", "-o", "p.bin", "--exclude", "*.bak", "--exclude",
        "/"},
       "patchpack diff: --exclude '/' names no file or folder\n" + diff_usage},
      {{"diff", "old", "new", "--version", "1", "-o", "p.bin", "--exclude", "\xE2\x9C\x93"},
       "patchpack diff: --exclude '\xE2\x9C\x93' has the character '\xE2\x9C\x93' (U+2713), which "
       "Windows-1251 cannot hold\n" +
           diff_usage},
  };
  TempFolder folder;
  for (const UsageCase& c : cases) {
    // The label is the command and its argument count, such as "build 1" for the first case.
    SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
    const ProgramResult run = Patchpack(c.args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  // The cases share one folder, so a single look at the end shows that none of them left a file.
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(PatchpackCli, HelpExplainsEachCommandWithAnExample) {
  // Help is asked for with --help here and with -h below. It goes to stdout with status 0, unlike
  // the usage text of a wrong command line, which goes to stderr with status 2.
  const ProgramResult build = Patchpack({"build", "--help"});
  EXPECT_EQ(build.exit_status, 0);
  EXPECT_NE(build.out.find("  patchpack build patch12.txt -o patch12.bin\n"), std::string::npos);
  EXPECT_NE(build.out.find("    add icons/sword.dds <- art/sword.dds\n"), std::string::npos);
  const ProgramResult diff = Patchpack({"diff", "-h"});
  EXPECT_EQ(diff.exit_status, 0);
  EXPECT_NE(diff.out.find("  patchpack diff game-11/ game-12/ --version 12 -o patch12.bin\n"),
            std::string::npos);
}

TEST(PatchpackDiffCli, SummarisesThePatchAndWritesIt) {
  TempFolder folder;
  WriteGameMarkers("old", "MZ 11");
  WriteHostFile("old/curver.txt", "11\r\nonline");
  WriteHostFile("old/retired.dat", "r");
  // Against the archive in NEW, keep is equal and stays out of the patch, change has other bytes,
  // gone is absent there and added is absent here.
  testing::WriteZip("old/data/a.zip", {{"keep", "k"}, {"change", "1"}, {"gone", "g"}});
  WriteGameMarkers("new", "MZ 12!");
  WriteHostFile("new/curver.txt", "12\r\nonline");
  testing::WriteZip("new/data/a.zip", {{"keep", "k"}, {"change", "22"}, {"added", "333"}});
  // A patch holds files and archive entries, so this folder has nothing to carry it. It draws a
  // warning, and the run still succeeds.
  fs::create_directories("new/empty");
  const ProgramResult run = Patchpack({"diff", "old", "new", "--version", "12", "-o", "p.bin"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err,
            "new/empty: warning: an empty folder cannot be created by a patch; it is left out\n");
  // The whole files are curver.txt with 10 bytes, where the line break counts as two, and gf.exe
  // with 6, which makes 16. The new entries are change with 2 bytes and added with 3.
  // data/game.ini is equal in both trees and appears nowhere.
  EXPECT_EQ(run.out,
            "version 12\n"
            "whole files: 2 (16 bytes)\n"
            "archives: 1 (2 new entries, 5 bytes; 1 excluded name)\n"
            "  data\\a.zip: 2 new (5 bytes), 1 excluded\n"
            "removals: 1\n" +
                ResultLines("p.bin"));
  // A changed entry is written as an add alone, with no drop beside it. The adds follow the order
  // of NEW's archive, change before added, and not the alphabet.
  EXPECT_EQ(DescribeContents(ReadPayload(ReadBytes("p.bin"))),
            "version 12\n"
            "file curver.txt \"12\\x0D\\x0Aonline\"\n"
            "file gf.exe \"MZ 12!\"\n"
            "archive data\\\\a.zip\n"
            "  add change \"22\"\n"
            "  add added \"333\"\n"
            "  drop gone\n"
            "remove retired.dat\n");
}

// --verbose names every record, each file and new entry with its size, in
// the lines `inspect` prints for the payload written.
TEST(PatchpackDiffCli, VerboseListsEveryRecordAsInspectDoes) {
  TempFolder folder;
  WriteGameMarkers("old", "MZ 11");
  WriteHostFile("old/curver.txt", "11\r\nonline");
  WriteHostFile("old/retired.dat", "r");
  testing::WriteZip("old/data/a.zip", {{"keep", "k"}, {"change", "1"}, {"Gone", "g"}});
  WriteGameMarkers("new", "MZ 12!");
  WriteHostFile("new/curver.txt", "12\r\nonline");
  // "Карты/Север.map"
  WriteHostFile(
      "new/\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD1\x8B/\xD0\xA1\xD0\xB5\xD0\xB2\xD0\xB5"
      "\xD1\x80.map",
      "north");
  testing::WriteZip("new/data/a.zip", {{"keep", "k"}, {"change", "22"}, {"Added", "333"}});
  // Paths have single backslashes here, because these lines are printed as they are and not
  // escaped as in DescribeContents. The Cyrillic name must come out in UTF-8, the encoding in
  // which it was given on disk.
  const std::string records =
      "file curver.txt 10\n"
      "file gf.exe 6\n"
      "file \xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD1\x8B\\\xD0\xA1\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80"
      ".map 5\n"
      "archive data\\a.zip\n"
      "  add change 2\n"
      "  add added 3\n"
      "  drop gone\n"
      "remove retired.dat\n";
  const ProgramResult run =
      Patchpack({"diff", "old", "new", "--version", "12", "-o", "p.bin", "--verbose"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // The sizes are 10 for curver.txt, 6 for gf.exe and 5 for the map, 21 together. Only Added
  // counts as lower-cased: Gone also has a capital, but it comes from OLD and is written as a
  // drop, not as a new entry.
  EXPECT_EQ(run.out,
            "version 12\n"
            "whole files: 3 (21 bytes)\n"
            "archives: 1 (2 new entries, 5 bytes; 1 excluded name)\n"
            "  data\\a.zip: 2 new (5 bytes), 1 excluded\n"
            "removals: 1\n"
            "lower-cased: 1 new entry named with upper-case letters in NEW (the patcher keeps "
            "every entry name in lower case)\n" +
                records + ResultLines("p.bin"));
  // inspect's record lines follow its three lines about the payload itself.
  const ProgramResult inspect = Patchpack({"inspect", "p.bin"});
  // Finding where the version line starts splits the output in two: what describes the payload
  // file, which is checked only by its beginning, and the records, which must match exactly.
  const std::size_t version = inspect.out.find("version 12\n");
  ASSERT_NE(version, std::string::npos) << inspect.out;
  // rfind with position 0 can match only at the very start, so this asks whether the text begins
  // with "payload: p.bin".
  EXPECT_EQ(inspect.out.substr(0, version).rfind("payload: p.bin", 0), 0u) << inspect.out;
  EXPECT_EQ(inspect.out.substr(version), "version 12\n" + records);

  // Without it, the summary alone.
  const ProgramResult quiet = Patchpack({"diff", "old", "new", "--version", "12", "-o", "q.bin"});
  EXPECT_EQ(quiet.out.find("file gf.exe"), std::string::npos) << quiet.out;
}

// OLD and NEW given the other way round: one warning names the mistake.
TEST(PatchpackDiffCli, SaysWhenOldAndNewLookSwapped) {
  TempFolder folder;
  WriteGameMarkers("game-11", "MZ 11");
  WriteHostFile("game-11/curver.txt", "11\r\nonline");
  WriteGameMarkers("game-12", "MZ 12");
  WriteHostFile("game-12/curver.txt", "12\r\nonline");
  // Version 13 agrees with neither stamp, so the warning about a stamp that differs from --version
  // could apply as well. The message about the swap has to stand in its place and not beside it.
  const ProgramResult run =
      Patchpack({"diff", "game-12", "game-11", "--version", "13", "-o", "p.bin", "--strict"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err,
            "game-12/curver.txt: warning: says version 12, newer than NEW's 11: OLD and NEW look "
            "swapped (the patch would take players back to the files of version 11); give the "
            "game as players have it first, then the patched one [--strict]\n"
            "patchpack diff: 1 error; no payload written\n");
  EXPECT_FALSE(fs::exists("p.bin"));
  // The same folders in the right order must pass even under --strict, which shows that the check
  // does not fire on an ordinary update.
  EXPECT_EQ(Patchpack({"diff", "game-11", "game-12", "--version", "12", "-o", "p.bin", "--strict"})
                .exit_status,
            0);
}

TEST(PatchpackDiffCli, SaysOnceThatEntryNamesAreWrittenInLowerCase) {
  TempFolder folder;
  WriteGameMarkers("old", "MZ");
  WriteGameMarkers("new", "MZ");
  WriteHostFile("old/curver.txt", "11\r\nonline");
  WriteHostFile("new/curver.txt", "12\r\nonline");
  // Keep.TXT is equal in both archives, so it is no new entry and its capitals are not counted.
  // Change.TXT and Added.TXT are counted, and with X/Y.txt from b.zip that makes the 3 of the
  // summary.
  testing::WriteZip("old/a.zip", {{"Keep.TXT", "k"}, {"Change.TXT", "1"}});
  testing::WriteZip("new/a.zip", {{"Keep.TXT", "k"}, {"Change.TXT", "2"}, {"Added.TXT", "3"}});
  testing::WriteZip("old/b.zip", {{"x", "x"}});
  testing::WriteZip("new/b.zip", {{"X/Y.txt", "4"}});
  const ProgramResult run = Patchpack({"diff", "old", "new", "--version", "12", "-o", "p.bin"});
  EXPECT_EQ(run.exit_status, 0);
  // The lower-casing is a line of the summary on stdout and not a warning, so it would not fail a
  // run under --strict.
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "version 12\n"
            "whole files: 1 (10 bytes)\n"
            "archives: 2 (3 new entries, 3 bytes; 1 excluded name)\n"
            "  a.zip: 2 new (2 bytes), 0 excluded\n"
            "  b.zip: 1 new (1 bytes), 1 excluded\n"
            "removals: 0\n"
            "lower-cased: 3 new entries named with upper-case letters in NEW (the patcher keeps "
            "every entry name in lower case)\n" +
                ResultLines("p.bin"));
  // change.txt has no drop beside it: the rebuild lower-cases the old entry's name, and the new
  // one then takes its place. In b.zip, x and x/y.txt are different names, so the old one needs
  // its drop.
  EXPECT_EQ(DescribeContents(ReadPayload(ReadBytes("p.bin"))),
            "version 12\n"
            "file curver.txt \"12\\x0D\\x0Aonline\"\n"
            "archive a.zip\n"
            "  add change.txt \"2\"\n"
            "  add added.txt \"3\"\n"
            "archive b.zip\n"
            "  add x/y.txt \"4\"\n"
            "  drop x\n");
}

TEST(PatchpackDiffCli, RefusalsExitWithOneAndWriteNothing) {
  TempFolder folder;
  WriteGameMarkers("old", "MZ");
  WriteGameMarkers("new", "MZ");
  WriteHostFile("old/curver.txt", "11\r\nonline");
  WriteHostFile("new/curver.txt", "12\r\nonline");
  // The two names differ in case and the files in content. On Windows they are one file, so
  // treating them as a removal and a new file would contradict itself.
  WriteHostFile("old/Readme.txt", "1");
  WriteHostFile("new/README.txt", "2");
  const ProgramResult run = Patchpack({"diff", "old", "new", "--version", "12", "-o", "p.bin"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  // The change to curver.txt could be expressed, but one refusal is enough to stop the whole
  // payload.
  EXPECT_EQ(run.err,
            "new/README.txt: is named 'Readme.txt' in OLD; a change of case alone cannot be "
            "expressed, since Windows file names ignore case\n"
            "patchpack diff: 1 error; no payload written\n");
  EXPECT_FALSE(fs::exists("p.bin"));
}

TEST(PatchpackDiffCli, TheSameTreesGiveTheSamePayload) {
  TempFolder folder;
  // Each file holds its own name as its content, so a mix-up of files would show in the
  // description below.
  for (const char* name : {"c.txt", "a.txt", "b/x.txt", "b/a.txt"}) {
    WriteHostFile(std::string("new/") + name, name);
  }
  fs::create_directories("old");
  ASSERT_EQ(Patchpack({"diff", "old", "new", "--version", "1", "-o", "one.bin"}).exit_status, 0);
  // The same tree written in another order.
  fs::rename("new", "first");
  for (const char* name : {"b/a.txt", "b/x.txt", "a.txt", "c.txt"}) {
    WriteHostFile(std::string("new/") + name, name);
  }
  ASSERT_EQ(Patchpack({"diff", "old", "new", "--version", "1", "-o", "two.bin"}).exit_status, 0);
  EXPECT_EQ(ReadBytes("one.bin"), ReadBytes("two.bin"));
  // The records are sorted by path, with the files of folder b between a.txt and c.txt.
  EXPECT_EQ(DescribeContents(ReadPayload(ReadBytes("one.bin"))),
            "version 1\nfile a.txt \"a.txt\"\nfile b\\\\a.txt \"b/a.txt\"\nfile b\\\\x.txt "
            "\"b/x.txt\"\nfile c.txt \"c.txt\"\n");
}

// err leaves out the line that counts the errors, since that line is the same for each case of a
// table; the tests append it.
struct OutputCase {
  const char* output;
  std::string err;  // the line about the output
};

const char kInsideTree[] =
    "the payload would replace the game's own files or be carried by the next patch made from "
    "it; write it outside the trees";

// Every refused -o is refused before the trees are compared: the run says
// only that, leaves every file as it was and writes nothing.
TEST(PatchpackDiffCli, RefusesAnOutputThatWouldHarmTheTreesOrCannotBeWritten) {
  // Being inside a tree is judged by where a path really leads and not by its spelling, so the way
  // through elsewhere/.. and both links are caught, while the message repeats the path as it was
  // typed. The cases after them lie outside the trees and fail for another reason: a folder as
  // output, a parent that does not exist, a parent that is a file, and a folder that exists but
  // takes no new file.
  const OutputCase cases[] = {
      {"new/gf.exe", std::string("new/gf.exe: is inside NEW ('new'): ") + kInsideTree},
      {"new/data/patch.bin",
       std::string("new/data/patch.bin: is inside NEW ('new'): ") + kInsideTree},
      {"old/patch.bin", std::string("old/patch.bin: is inside OLD ('old'): ") + kInsideTree},
      {"new", std::string("new: is NEW ('new'): ") + kInsideTree},
      {"elsewhere/../new/p.bin",
       std::string("elsewhere/../new/p.bin: is inside NEW ('new'): ") + kInsideTree},
      // A link to NEW, and a link into it named as the output itself.
      {"link-to-new/p.bin",
       std::string("link-to-new/p.bin: is inside NEW ('new'): ") + kInsideTree},
      {"link-to-gf.exe", std::string("link-to-gf.exe: is inside NEW ('new'): ") + kInsideTree},
      {"elsewhere", "elsewhere: is a folder; name the payload file, as in -o elsewhere/patch.bin"},
      {"missing/p.bin", "missing/p.bin: cannot be written: the folder 'missing' does not exist"},
      {"plain.txt/p.bin", "plain.txt/p.bin: cannot be written: 'plain.txt' is not a folder"},
      {"/proc/p.bin",
       "/proc/p.bin: cannot be written: no new file can be made in the folder '/proc': No such "
       "file or directory"},
  };
  TempFolder folder;
  WriteHostFile("old/gf.exe", "MZ 11");
  WriteHostFile("new/gf.exe", "MZ 12");
  WriteHostFile("new/data/game.ini", "[game]");
  WriteHostFile("plain.txt", "plain");
  // Comparing the trees would warn about this folder.
  fs::create_directories("new/empty");
  fs::create_directories("elsewhere");
  // Both links have to exist before the loop, and new before its link is used. link-to-new/p.bin
  // names no existing file, so the program must resolve the folder part; link-to-gf.exe is a link
  // as a whole.
  fs::create_directory_symlink("new", "link-to-new");
  fs::create_symlink("new/gf.exe", "link-to-gf.exe");
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.output);
    const ProgramResult run = Patchpack({"diff", "old", "new", "--version", "12", "-o", c.output});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    // The warning about new/empty is absent from the expected text, which is how the test sees
    // that the comparison never began.
    EXPECT_EQ(run.err, c.err + "\npatchpack diff: 1 error; no payload written\n");
    // Two of the outputs lead to this very file, one directly and one through a link, so it is
    // checked after each run and not only at the end.
    EXPECT_EQ(ReadBytes("new/gf.exe"), (std::vector<std::uint8_t>{'M', 'Z', ' ', '1', '2'}));
  }
  // Nothing was left behind: no payload, no probe, no temporary file.
  std::vector<std::string> left;
  // The iterator does not follow links to folders by default, so link-to-new appears as one entry
  // and the files of new are not listed twice.
  for (const auto& item : fs::recursive_directory_iterator(folder.path())) {
    left.push_back(item.path().lexically_relative(folder.path()).generic_string());
  }
  // A folder is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"elsewhere", "link-to-gf.exe", "link-to-new", "new",
                                            "new/data", "new/data/game.ini", "new/empty",
                                            "new/gf.exe", "old", "old/gf.exe", "plain.txt"}));
}

TEST(PatchpackDiffCli, RefusesAFolderItCannotWriteInBeforeComparing) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only folders";
  TempFolder folder;
  WriteHostFile("old/gf.exe", "MZ 11");
  WriteHostFile("new/gf.exe", "MZ 12");
  fs::create_directories("locked");
  // Without the write permission the folder can still be entered and listed, so the program finds
  // it and fails only when it tries to make a file there.
  fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
  const ProgramResult run =
      Patchpack({"diff", "old", "new", "--version", "12", "-o", "locked/p.bin"});
  // The permissions come back right after the run and before the checks, so that the temporary
  // folder can be cleaned up even when a check fails.
  fs::permissions("locked", fs::perms::owner_all);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err,
            "locked/p.bin: cannot be written: no new file can be made in the folder 'locked': "
            "Permission denied\npatchpack diff: 1 error; no payload written\n");
  EXPECT_TRUE(fs::is_empty("locked"));
}

TEST(PatchpackDiffCli, AMissingTreeIsAllItReports) {
  TempFolder folder;
  // NEW has an empty folder, which alone would draw a warning.
  fs::create_directories("new/empty");
  // The output lies inside NEW, which alone would be refused. The missing OLD has to be reported
  // first and by itself, without that complaint and without the warning about the empty folder.
  const ProgramResult run = Patchpack({"diff", "old", "new", "--version", "12", "-o", "new/p.bin"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "old: does not exist\npatchpack diff: 1 error; no payload written\n");
  WriteHostFile("file", "not a tree");
  // Both trees are checked before the run gives up, so two bad arguments give two errors in one
  // go.
  const ProgramResult both = Patchpack({"diff", "file", "gone", "--version", "12", "-o", "p.bin"});
  EXPECT_EQ(both.err,
            "file: is not a folder\ngone: does not exist\npatchpack diff: 2 errors; no payload "
            "written\n");
}

TEST(PatchpackBuildCli, RefusesAnOutputThatIsOneOfItsInputs) {
  // As with the trees of diff, files are compared by where a path leads: patch/../patch/sword.dds
  // is found to be a source and link-to-manifest to be the manifest. A source is named by its
  // manifest line and by its spelling there, so the user can find it.
  const OutputCase cases[] = {
      {"patch/patch.txt",
       "patch/patch.txt: is the manifest; writing the payload there would destroy it"},
      {"patch/gf.exe",
       "patch/gf.exe: is the source of line 2 ('gf.exe'); writing the payload there would "
       "destroy it"},
      {"patch/../patch/sword.dds",
       "patch/../patch/sword.dds: is the source of line 4 ('sword.dds'); writing the payload "
       "there would destroy it"},
      {"link-to-manifest",
       "link-to-manifest: is the manifest; writing the payload there would destroy it"},
      {"missing/p.bin", "missing/p.bin: cannot be written: the folder 'missing' does not exist"},
  };
  TempFolder folder;
  WriteSampleManifest();
  fs::create_symlink("patch/patch.txt", "link-to-manifest");
  // The bytes are kept from before the first run, because the manifest is itself one of the
  // outputs tried and must come through each case unchanged.
  const std::vector<std::uint8_t> manifest = ReadBytes("patch/patch.txt");
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.output);
    const ProgramResult run = Patchpack({"build", "patch/patch.txt", "-o", c.output});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err + "\npatchpack build: 1 error; no payload written\n");
    EXPECT_EQ(ReadBytes("patch/patch.txt"), manifest);
    EXPECT_EQ(ReadBytes("patch/gf.exe"),
              (std::vector<std::uint8_t>{'M', 'Z', ' ', 'n', 'e', 'w', ' ', 'g', 'a', 'm', 'e'}));
  }
  // Beside the manifest, under another name, is fine.
  EXPECT_EQ(Patchpack({"build", "patch/patch.txt", "-o", "patch/patch12.bin"}).exit_status, 0);
}

TEST(PatchpackBuildCli, AMissingManifestSaysSoAlone) {
  TempFolder folder;
  // The output's folder does not exist either, but the missing manifest ends the run before that
  // is reported.
  const ProgramResult run = Patchpack({"build", "patch.txt", "-o", "missing/p.bin"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err,
            "patch.txt: the manifest does not exist\npatchpack build: 1 error; no payload "
            "written\n");
}

struct StrictCase {
  const char* name;
  // A function and not ready files, because each case gets its own TempFolder inside the loop and
  // its inputs can be written only after that.
  std::function<void()> make_inputs;
  std::vector<std::string> args;  // without --strict
  std::string warnings;           // the warning lines, without " [--strict]"
};

// Each check warns and writes the payload; with --strict it is an error and
// nothing is written.
TEST(PatchpackCli, StrictTurnsEachWarningIntoAnError) {
  // Writes a whole game folder, the two marker files and the stamp in curver.txt, so that a case
  // spells out only what is odd about it. The cases capture it by reference, so it has to be
  // declared before them and outlive them.
  const auto game = [](const std::string& root, const std::string& exe, const std::string& stamp) {
    WriteGameMarkers(root, exe);
    WriteHostFile(root + "/curver.txt", stamp);
  };
  const std::vector<std::string> diff = {"diff", "old", "new", "--version", "12", "-o", "p.bin"};
  // Each case is built to draw exactly the warnings it lists. The first one passes --version 13
  // against a stamp of 12, so it draws two: one for the stamp and one for the equal trees. Names
  // are matched without regard to case: data/GAME.ini counts as a marker file, and icons/.ds_store
  // matches .DS_Store. That entry is in lower case because capitals in an entry name would be an
  // error and stop the build in both runs.
  const StrictCase cases[] = {
      {"the trees are the same",
       [&] {
         game("old", "MZ", "12\r\n");
         game("new", "MZ", "12\r\n");
       },
       {"diff", "old", "new", "--version", "13", "-o", "p.bin"},
       "new/curver.txt: warning: says version 12, but --version is 13; after installing, the "
       "patcher writes 13 into it itself\n"
       "new: warning: holds the same as OLD ('old'): the patch would change nothing but the "
       "version in curver.txt\n"},
      {"NEW's stamp disagrees",
       [&] {
         game("old", "MZ 11", "11\r\nonline");
         game("new", "MZ 12", "11\r\nonline");
       },
       diff,
       "new/curver.txt: warning: says version 11, but --version is 12; after installing, the "
       "patcher writes 12 into it itself\n"},
      {"NEW has no marker files",
       [&] {
         game("old", "MZ 11", "11\r\nonline");
         WriteHostFile("new/data/game.ini", "[game]\r\n");
         WriteHostFile("new/curver.txt", "12\r\nonline");
       },
       diff,
       "new: warning: has no gf.exe: the patcher recognises a game folder by gf.exe and "
       "data\\game.ini, so NEW is not a game folder as players have it; OLD has it, and the "
       "patch would delete it from players' folders\n"},
      {"an empty manifest",
       [] { WriteHostFile("m.txt", "version 12\n"); },
       {"build", "m.txt", "-o", "p.bin"},
       "m.txt: warning: names nothing to change: the patch would change nothing but the version "
       "in curver.txt\n"},
      {"a manifest removing a marker",
       [] {
         WriteHostFile("x", "x");
         WriteHostFile("m.txt", "version 12\nfile x <- x\nremove data/GAME.ini\n");
       },
       {"build", "m.txt", "-o", "p.bin"},
       "m.txt:3: warning: removal 'data\\GAME.ini' deletes a file by which the patcher "
       "recognises the game folder (gf.exe, data\\game.ini); it would not find the folder "
       "again\n"},
      {"a manifest shipping junk and a stamp of another version",
       [] {
         WriteHostFile("stamp", "11\r\nonline");
         WriteHostFile("x", "x");
         WriteHostFile("m.txt",
                       "version 12\n"
                       "file curver.txt <- stamp\n"
                       "file data/Thumbs.db <- x\n"
                       "archive a.zip\n"
                       "  add icons/.ds_store <- x\n");
       },
       {"build", "m.txt", "-o", "p.bin"},
       "m.txt:2: warning: file 'curver.txt' says version 11, but the manifest's version is 12; "
       "after installing, the patcher writes 12 into it itself\n"
       "m.txt:3: warning: target 'data\\Thumbs.db' matches 'Thumbs.db', a file that should not "
       "ship to players\n"
       "m.txt:5: warning: entry 'icons/.ds_store' matches '.DS_Store', a file that should not "
       "ship to players\n"},
  };
  for (const StrictCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    c.make_inputs();
    std::vector<std::string> strict = c.args;
    // The strict run comes first, while no payload exists; after the plain run p.bin would be
    // there and the check that nothing was written could not hold.
    strict.push_back("--strict");
    const ProgramResult refused = Patchpack(strict);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.out, "");
    std::string strict_lines;
    int count = 0;
    // Takes the warnings one line at a time, adds the mark to each and counts them: "a\nb\n" has
    // its line ends at 1 and 3, so at goes 0, 2, 4 and count ends at 2. Each expected text must
    // end in a line break; without one, find returns npos, end + 1 wraps to 0 and the loop starts
    // over for ever.
    for (std::size_t at = 0; at < c.warnings.size(); ++count) {
      const std::size_t end = c.warnings.find('\n', at);
      strict_lines += c.warnings.substr(at, end - at) + " [--strict]\n";
      at = end + 1;
    }
    // The count is also part of the program's last line, which says "1 error" but "2 errors".
    EXPECT_EQ(refused.err, strict_lines + "patchpack " + c.args[0] + ": " + std::to_string(count) +
                               (count == 1 ? " error" : " errors") + "; no payload written\n");
    EXPECT_FALSE(fs::exists("p.bin"));

    // The same inputs without --strict: the same lines lose their mark, the status is 0 and the
    // payload is written.
    const ProgramResult warned = Patchpack(c.args);
    EXPECT_EQ(warned.exit_status, 0);
    EXPECT_EQ(warned.err, c.warnings);
    EXPECT_TRUE(fs::exists("p.bin"));
  }
}

TEST(PatchpackDiffCli, LeavesOutJunkAndExcludedPathsAndSaysSo) {
  TempFolder folder;
  WriteGameMarkers("old", "MZ 11");
  WriteGameMarkers("new", "MZ 12");
  WriteHostFile("old/curver.txt", "11\r\nonline");
  WriteHostFile("new/curver.txt", "12\r\nonline");
  WriteHostFile("old/.git/HEAD", "1");
  WriteHostFile("new/.git/HEAD", "2");
  WriteHostFile("new/.git/config", "c");
  WriteHostFile("old/Thumbs.db", "t");
  WriteHostFile("new/data/desktop.ini", "d");
  // Written with capitals to show that the pattern *.bak matches without regard to case.
  WriteHostFile("new/notes.BAK", "b");
  WriteHostFile("new/data/cache/1.tmp", "1");
  WriteHostFile("old/data/cache/2.tmp", "2");
  // The last pattern matches nothing on purpose: it must neither fail the run nor appear in the
  // summary.
  const ProgramResult run =
      Patchpack({"diff", "old", "new", "--version", "12", "-o", "p.bin", "--exclude", "*.bak",
                 "--exclude", "data/cache/", "--exclude", "*.none"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  // The 15 bytes are curver.txt with 10 and gf.exe with 5. An excluded folder counts as one match
  // however much it holds, so .git/ has 1 in NEW although two files lie in it. Thumbs.db exists in
  // OLD alone, and leaving it out also means that it is not removed from players' folders, so the
  // removals stay at 0.
  EXPECT_EQ(run.out,
            "version 12\n"
            "whole files: 2 (15 bytes)\n"
            "archives: 0 (0 new entries, 0 bytes; 0 excluded names)\n"
            "removals: 0\n"
            "excluded by default: .git/ (1 in OLD, 1 in NEW), Thumbs.db (1 in OLD), desktop.ini "
            "(1 in NEW)\n"
            "excluded by --exclude: *.bak (1 in NEW), data/cache/ (1 in OLD, 1 in NEW)\n" +
                ResultLines("p.bin"));
  EXPECT_EQ(DescribeContents(ReadPayload(ReadBytes("p.bin"))),
            "version 12\nfile curver.txt \"12\\x0D\\x0Aonline\"\nfile gf.exe \"MZ 12\"\n");

  // Without the defaults, the junk is compared like any file.
  const ProgramResult all = Patchpack(
      {"diff", "old", "new", "--version", "12", "-o", "all.bin", "--no-default-excludes"});
  EXPECT_EQ(all.exit_status, 0);
  // The paths are ordered with capitals before small letters, so HEAD comes before config and
  // Thumbs.db before data.
  EXPECT_EQ(DescribeContents(ReadPayload(ReadBytes("all.bin"))),
            "version 12\n"
            "file .git\\\\HEAD \"2\"\n"
            "file .git\\\\config \"c\"\n"
            "file curver.txt \"12\\x0D\\x0Aonline\"\n"
            "file data\\\\cache\\\\1.tmp \"1\"\n"
            "file data\\\\desktop.ini \"d\"\n"
            "file gf.exe \"MZ 12\"\n"
            "file notes.BAK \"b\"\n"
            "remove Thumbs.db\n"
            "remove data\\\\cache\\\\2.tmp\n");
}

}  // namespace
}  // namespace patchpack
