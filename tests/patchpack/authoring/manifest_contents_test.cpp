/*
 * Runs manifests through LoadManifest and checks the contents and the diagnostics that come out.
 * Each test writes a manifest and its source files into a temporary folder, loads it by relative
 * path, and compares the result as text: the contents through DescribeContents, the problems
 * through Lines. Errors and warnings share one Diagnostics object, and HasErrors tells them apart.
 * The last test goes on to build the container and reads it back from a payload.
 */
#include "tools/patchpack/authoring/manifest_contents.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/patchpack/authoring/contents_text.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_payload.h"

namespace patchpack {
namespace {

namespace fs = std::filesystem;
using patcher::testing::TempFolder;
using patcher::testing::WriteHostFile;
using patchpack::testing::DescribeContents;

// Keeps the order in which the diagnostics are held, so comparing the result checks their order as
// well as their wording.
std::vector<std::string> Lines(const Diagnostics& diagnostics) {
  std::vector<std::string> lines;
  for (const Diagnostic& diagnostic : diagnostics.Items()) {
    lines.push_back(FormatDiagnostic(diagnostic));
  }
  return lines;
}

TEST(ManifestContentsTest, ConvertsNamesAndReadsSourcesBesideTheManifest) {
  TempFolder folder;
  WriteHostFile("patch/build/gf.exe", "MZ new");
  WriteHostFile("patch/art/sword.dds", "sword");
  WriteHostFile("patch/art/empty", "");
  // Sources are looked up beside the manifest, not in the current folder: 'build/gf.exe' here
  // means 'patch/build/gf.exe'. Either slash works in a source path, and one source may serve
  // several targets.
  WriteHostFile("patch/patch.txt",
                "version 12\n"
                "file gf.exe <- build/gf.exe\n"
                "file \"data/\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82.txt\" <- build\\gf.exe\n"  // "Тест"
                "file data\\sub/empty.txt <- art/empty\n"
                "archive Data/Textures.zip\n"
                "  add icons/sword.dds <- art/sword.dds\n"
                "  add \xD0\xB8.txt <- art/empty\n"  // "и"
                "  drop icons/old.dds\n"
                "  drop icons/older.dds\n"
                "archive copy.zip\n"
                "remove data/obsolete.dat\n");
  Diagnostics diagnostics;
  const PatchContents contents = LoadManifest("patch/patch.txt", diagnostics);
  EXPECT_EQ(Lines(diagnostics), std::vector<std::string>{});
  // Target and archive paths come out with backslashes, while entry names keep '/' as zip archives
  // do. Letter case stays as written. Names are turned from UTF-8 into Windows-1251, so the two
  // bytes of the Cyrillic entry name become the single byte E8. DescribeContents escapes, which is
  // why one backslash shows as two. An archive with nothing added or dropped is still kept.
  EXPECT_EQ(DescribeContents(contents),
            "version 12\n"
            "file gf.exe \"MZ new\"\n"
            "file data\\\\\\xD2\\xE5\\xF1\\xF2.txt \"MZ new\"\n"
            "file data\\\\sub\\\\empty.txt \"\"\n"
            "archive Data\\\\Textures.zip\n"
            "  add icons/sword.dds \"sword\"\n"
            "  add \\xE8.txt \"\"\n"
            "  drop icons/old.dds\n"
            "  drop icons/older.dds\n"
            "archive copy.zip\n"
            "remove data\\\\obsolete.dat\n");
}

struct BadCase {
  const char* name;
  std::string manifest;
  std::vector<std::string> lines;  // every diagnostic, in line order
};

TEST(ManifestContentsTest, ReportsEveryProblemWithItsLine) {
  const BadCase cases[] = {
      {"a missing source",
       "version 1\nfile a <- nothere.bin\n",
       {"m.txt:2: source file 'nothere.bin' does not exist"}},
      {"a folder as source",
       "version 1\nfile a <- art\n",
       {"m.txt:2: source 'art' is not a regular file"}},
      {"a target named twice across files and archives, whatever its case",
       "version 1\nfile data/a.zip <- a.txt\narchive Data\\A.zip\nfile DATA/A.ZIP <- b.txt\n",
       {"m.txt:3: archive 'Data\\A.zip' is already named on line 2",
        "m.txt:4: target 'DATA\\A.ZIP' is already named on line 2"}},
      {"an archive named twice",
       "version 1\narchive a.zip\narchive a.zip\n",
       {"m.txt:3: archive 'a.zip' is already named on line 2"}},
      {"empty names",
       "version 1\nfile \"\" <- a.txt\narchive a.zip\n  add \"\" <- a.txt\n  drop \"\"\nremove "
       "\"\"\n",
       {"m.txt:2: target '' is empty", "m.txt:4: entry '' is empty",
        "m.txt:5: dropped entry '' is empty", "m.txt:6: removal '' is empty"}},
      {"a character Windows-1251 cannot hold",
       "version 1\nfile \xE2\x9C\x93.txt <- a.txt\n",
       {"m.txt:2: target '\xE2\x9C\x93.txt' has the character '\xE2\x9C\x93' (U+2713), which "
        "Windows-1251 cannot hold"}},
      {"a zero byte",
       std::string("version 1\nremove a\0b\n", 21),
       {std::string("m.txt:2: removal 'a\0b' contains a zero byte", 43)}},
      {"upper-case entry names",
       "version 1\narchive a.zip\n  add Sword.dds <- a.txt\n  drop OLD.dds\n",
       {"m.txt:3: entry 'Sword.dds' has upper-case letters; the rebuild lower-cases old entry "
        "names, so it could never match one (write 'sword.dds')",
        "m.txt:4: dropped entry 'OLD.dds' has upper-case letters; the rebuild lower-cases old "
        "entry names, so it could never match one (write 'old.dds')"}},
      {"paths that leave the game folder",
       "version 1\nfile ../gf.exe <- a.txt\narchive /data/a.zip\nremove C:\\windows\\x.dll\n",
       {"m.txt:2: target '../gf.exe' has a '..' component, which would leave the game folder",
        "m.txt:3: archive '/data/a.zip' is absolute; paths are relative to the game folder",
        "m.txt:4: removal 'C:\\windows\\x.dll' has a drive prefix; paths are relative to the "
        "game folder"}},
      {"a removal of a file the patch writes",
       "version 1\nfile data/a.txt <- a.txt\nremove Data/A.txt\n",
       {"m.txt:3: removal 'Data\\A.txt' would delete the file written on line 2 (removals run "
        "after the new files are in place)"}},
      {"a removal named twice",
       "version 1\nremove x.dat\nremove X.dat\n",
       {"m.txt:3: removal 'X.dat' is already named on line 2"}},
      {"an entry added twice",
       "version 1\narchive a.zip\n  add e <- a.txt\n  add e <- b.txt\n",
       {"m.txt:4: entry 'e' is already added on line 3"}},
      {"a version out of range next to other errors",
       "version 4294967296\nfile a <- missing\n",
       {"m.txt:1: version 4294967296 is out of range (-2147483648 to 2147483647)",
        "m.txt:2: source file 'missing' does not exist"}},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // The sources that the cases take for granted. 'nothere.bin' and 'missing' are left out on
    // purpose, and 'art' is a folder so that it exists without being a regular file.
    WriteHostFile("a.txt", "A");
    WriteHostFile("b.txt", "B");
    fs::create_directory("art");
    WriteHostFile("m.txt", c.manifest);
    Diagnostics diagnostics;
    LoadManifest("m.txt", diagnostics);
    // The whole list is compared, so an extra message that merely follows from the first problem
    // fails the case too.
    EXPECT_EQ(Lines(diagnostics), c.lines);
    EXPECT_TRUE(diagnostics.HasErrors());
  }
}

TEST(ManifestContentsTest, DoubtfulEntryNamesAreWarnedAbout) {
  TempFolder folder;
  WriteHostFile("a.txt", "A");
  WriteHostFile("m.txt",
                "version 1\narchive a.zip\n  add e <- a.txt\n  drop e\n  drop f\n  drop f\n"
                "  drop dir\\g\n");
  Diagnostics diagnostics;
  const PatchContents contents = LoadManifest("m.txt", diagnostics);
  EXPECT_EQ(Lines(diagnostics),
            (std::vector<std::string>{
                "m.txt:4: warning: entry 'e' is also added on line 3, which already replaces the "
                "old entry; the drop is left out",
                "m.txt:6: warning: entry 'f' is already dropped on line 5",
                "m.txt:7: warning: entry 'dir\\g' has a backslash; zip archives separate folders "
                "with '/', and entry names are kept as written"}));
  // Warnings alone must not count as errors, or a usable manifest would be refused.
  EXPECT_FALSE(diagnostics.HasErrors());
  // What is left after the warnings: the drop of 'e' is gone because the added entry already
  // replaces the old one, 'f' is dropped once, and the name with the backslash stays as written,
  // doubled here only by the escaping.
  EXPECT_EQ(DescribeContents(contents),
            "version 1\narchive a.zip\n  add e \"A\"\n  drop f\n  drop dir\\\\g\n");
}

TEST(ManifestContentsTest, RefusesSizesOverTheContainersLimits) {
  TempFolder folder;
  // Sparse files: their size counts, and nothing of them is ever read.
  WriteHostFile("huge.bin", "");
  // 4294967296 bytes, one more than a 32-bit size can state, so this is the smallest file that
  // must be refused.
  fs::resize_file("huge.bin", 0x100000000ull);
  WriteHostFile("half1.bin", "");
  // 2147483648 bytes, well within the limit for one file. Two of them reach 4294967296 before any
  // names or counts are added, so only the size of the whole container can stop the patch.
  fs::resize_file("half1.bin", 0x80000000ull);
  WriteHostFile("half2.bin", "");
  fs::resize_file("half2.bin", 0x80000000ull);

  WriteHostFile("one.txt", "version 1\narchive a.zip\n  add big <- huge.bin\n");
  Diagnostics one;
  LoadManifest("one.txt", one);
  // One message only: a file refused for its own size is not reported again through the
  // container's total.
  EXPECT_EQ(Lines(one), std::vector<std::string>{"one.txt:3: source file 'huge.bin' is 4294967296 "
                                                 "bytes; a patch can carry at most 4294967295 "
                                                 "bytes per file"});

  WriteHostFile("two.txt", "version 1\nfile x1 <- half1.bin\nfile x2 <- half2.bin\n");
  Diagnostics two;
  LoadManifest("two.txt", two);
  // 7 bytes of version and section ends, and per file 2 + 1 name bytes, 4 count bytes, 2^31 bytes.
  EXPECT_EQ(Lines(two), std::vector<std::string>{"two.txt: the container would be 4294967317 "
                                                 "bytes; it can hold at most 4294967295"});
}

TEST(ManifestContentsTest, AMissingManifestIsReported) {
  TempFolder folder;
  Diagnostics diagnostics;
  // Only the diagnostics are looked at; the contents that come back from a failed load are not
  // used.
  LoadManifest("absent.txt", diagnostics);
  EXPECT_EQ(Lines(diagnostics),
            std::vector<std::string>{"absent.txt: the manifest does not exist"});
}

TEST(ManifestContentsTest, ThePayloadCarriesTheContainerTheManifestDescribes) {
  TempFolder folder;
  WriteHostFile("abc.txt", "abc");
  WriteHostFile("hi.txt", "hi");
  WriteHostFile("m.txt",
                "version 12\nfile a.txt <- abc.txt\narchive d/z.zip\n  add n <- hi.txt\n"
                "  drop o\nremove b.txt\n");
  Diagnostics diagnostics;
  const PatchContents contents = LoadManifest("m.txt", diagnostics);
  // Stops here on a manifest error, since the comparisons below mean something only for contents
  // that loaded whole.
  ASSERT_FALSE(diagnostics.HasErrors());

  // The format's own example, byte for byte.
  const std::vector<std::uint8_t> expected = {
      0x0C, 0x00, 0x00, 0x00, 0x61, 0x2E, 0x74, 0x78, 0x74, 0x00, 0x03, 0x00,
      0x00, 0x00, 0x61, 0x62, 0x63, 0x00, 0x64, 0x5C, 0x7A, 0x2E, 0x7A, 0x69,
      0x70, 0x00, 0x6E, 0x00, 0x02, 0x00, 0x00, 0x00, 0x68, 0x69, 0x00, 0x6F,
      0x00, 0x00, 0x00, 0x62, 0x2E, 0x74, 0x78, 0x74, 0x00, 0x00};
  // Fixed bytes catch a change of layout that the writer and the reader both follow, which the
  // round trip below would let pass. Changing them means changing the format.
  EXPECT_EQ(BuildContainer(contents), expected);

  const PatchContents decoded =
      testing::ReadPayload(patcher::testing::MakePayload(BuildContainer(contents)));
  // The other direction: the container is wrapped in a payload, decoded again, and has to describe
  // the same patch as the manifest did.
  EXPECT_EQ(DescribeContents(decoded), DescribeContents(contents));
}

}  // namespace
}  // namespace patchpack
