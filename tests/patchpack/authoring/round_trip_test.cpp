// `patchpack diff` OLD NEW, then the payload installed into a copy of OLD by
// the install engine: the game folder must then hold NEW, plain files byte
// for byte and archives entry for entry (names lower-cased, contents equal).
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/patchpack/authoring/program_run.h"
#include "tests/patchpack/authoring/tree_listing.h"
#include "tests/patchpack/authoring/zip_fixture.h"
#include "tests/support/install_harness.h"
#include "tests/support/temp_folder.h"

namespace patchpack {
namespace {

namespace fs = std::filesystem;
using patcher::testing::TempFolder;
using patcher::testing::WriteHostFile;
using testing::ListTree;
using testing::WriteZip;
using testing::ZipFixtureEntry;

// Text that compresses, with a run of random bytes that does not.
std::string Content(unsigned seed, std::size_t size) {
  // A seed always gives the same bytes, since the standard fixes the output of mt19937. Both trees
  // rely on this: Content(3, 2000) in each makes an unchanged entry, while another seed makes a
  // changed one.
  std::mt19937 random(seed);
  std::string bytes;
  while (bytes.size() < size) {
    if (random() % 4 == 0) {
      for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<char>(random()));
    } else {
      bytes += "line " + std::to_string(random() % 1000) + " of the game data\r\n";
    }
  }
  bytes.resize(size);
  return bytes;
}

// Builds both sides of one archive from the same loop. The old side has 40 entries; the new one
// loses 3, 13, 23 and 33, replaces 5, 15, 25 and 35, and gains two, which makes 38. The rest
// differ between the sides just in the case of their names.
std::vector<ZipFixtureEntry> Textures(bool is_new) {
  std::vector<ZipFixtureEntry> entries;
  for (unsigned i = 0; i < 40; ++i) {
    const std::string number = std::to_string(i);
    // Old names in upper case; the rebuild lower-cases every retained name.
    const std::string name = (is_new ? "icons/tex" : "Icons/Tex") + number + ".dds";
    // In the zip format 0 is stored and 8 is deflated, so retained entries of both sorts occur.
    const int method = i % 3 == 0 ? 0 : 8;
    if (i % 10 == 3 && is_new) continue;  // removed
    if (i % 10 == 5 && is_new) {          // changed, and the new name in lower case
      // Seed 1000 + i differs from the seeds of the other entries. Entry 25 has 3000 bytes on both
      // sides (500 + 100 * 25), so its contents, not its size, show the change; entry 15 also goes
      // from stored to deflated.
      entries.push_back({"icons/tex" + number + ".dds", Content(1000 + i, 3000), 8});
      continue;
    }
    entries.push_back({name, Content(i, 500 + 100 * i), method});
  }
  if (is_new) {
    entries.push_back({"icons/added.dds", Content(77, 4000), 0});
    entries.push_back(
        {"\xE8\xEA\xEE\xED\xEA\xE8/\xEC\xE5\xF7.dds", Content(78, 10)});  // "иконки/меч"
  }
  return entries;
}

// Read this side by side with WriteNew: a path in just one of them is a removal or an addition,
// and a path in both is changed if its contents differ.
void WriteOld() {
  WriteHostFile("old/curver.txt", "11\r\nonline");
  WriteHostFile("old/gf.exe", Content(1, 150000));
  WriteHostFile("old/data/game.ini", "[game]\r\n");
  // The dot ends the last hex escape; a digit or a letter from a to f in its place would be read
  // as part of the escape.
  WriteHostFile("old/data/\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82.txt", "old test");  // "Тест.txt"
  WriteHostFile("old/data/retired.dat", Content(2, 100));
  WriteHostFile("old/saves/slot1.sav", "save");
  WriteZip("old/data/textures.zip", Textures(false));
  WriteZip("old/data/sounds.zip", {{"Boom.wav", Content(3, 2000)}, {"hum.wav", Content(4, 20), 0}});
  // B.mdl and c.mdl go and a.mdl stays as it is: an archive change that brings no new contents.
  WriteZip("old/data/models.pak", {{"a.mdl", "a"}, {"B.mdl", "b"}, {"c.mdl", "c"}});
  WriteZip("old/data/gone.zip", {{"x", "x"}});
  // This path and the next swap kinds between the trees but keep their names, so the extension
  // cannot tell an archive from a plain file.
  WriteZip("old/data/becomes_plain.zip", {{"x", "x"}});
  WriteHostFile("old/data/becomes_archive.dat", "plain");
}

void WriteNew() {
  WriteHostFile("new/curver.txt", "12\r\nonline");
  WriteHostFile("new/gf.exe", Content(5, 160000));
  WriteHostFile("new/data/game.ini", "[game]\r\n");
  WriteHostFile("new/data/\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82.txt", "new test");
  WriteHostFile("new/saves/slot1.sav", "save");
  // Neither maps nor north exists in the old tree, so the install has to make both folders.
  WriteHostFile("new/data/maps/north/map01.bin", Content(6, 5000));
  WriteHostFile("new/empty.txt", "");
  WriteZip("new/data/textures.zip", Textures(true));
  WriteZip("new/data/sounds.zip", {{"Boom.wav", Content(3, 2000)}, {"hum.wav", Content(4, 20), 0}});
  WriteZip("new/data/models.pak", {{"a.mdl", "a"}});
  WriteZip("new/data/fresh.zip", {{"Only/New.txt", "fresh"}});
  WriteHostFile("new/data/becomes_plain.zip", "no longer an archive");
  WriteZip("new/data/becomes_archive.dat", {{"inside", "now an archive"}});
}

// Archives made with `zip -r` from folders with mixed-case names, Cyrillic
// capitals among them (Windows-1251 bytes, as a Russian Windows names them).
void WriteZipMadeOld() {
  // The loose files are laid out in src-old, beside the tree and not in it, then zipped and
  // deleted, so that the archive alone enters old/data.
  WriteHostFile("old/curver.txt", "11\r\nonline");
  WriteHostFile("src-old/Textures/Icons/Sword.DDS", Content(20, 3000));
  WriteHostFile("src-old/Textures/Icons/Shield.dds", Content(21, 2000));
  WriteHostFile("src-old/Textures/Readme.TXT", "read me");
  WriteHostFile("src-old/Textures/\xD2\xE5\xF1\xF2.txt", "old test");  // "Тест.txt"
  testing::ZipFolderWithInfoZip("src-old/Textures", "old/data/textures.zip");
  fs::remove_all("src-old");
}

// Shield.dds is not written on this side, which makes it the removed entry.
void WriteZipMadeNew() {
  WriteHostFile("new/curver.txt", "12\r\nonline");
  WriteHostFile("src-new/Textures/Icons/Sword.DDS", Content(22, 3500));    // changed
  WriteHostFile("src-new/Textures/Icons/New Axe.DDS", Content(23, 1000));  // added
  WriteHostFile("src-new/Textures/Maps/North.MAP", Content(24, 100));      // added, new folder
  WriteHostFile("src-new/Textures/Readme.TXT", "read me");                 // the same
  WriteHostFile("src-new/Textures/\xD2\xE5\xF1\xF2.txt", "new test");      // changed
  testing::ZipFolderWithInfoZip("src-new/Textures", "new/data/textures.zip");
  fs::remove_all("src-new");
}

// The same made on Linux from folders with Cyrillic names: `zip -r` stores
// them in UTF-8 without a mark, and the rebuild keeps such names as stored.
void WriteUtf8ZipOld() {
  WriteHostFile("old/curver.txt", "11\r\nonline");
  const std::string trees =
      "src-old/Textures/\xD0\x94\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB2\xD1\x8C\xD1\x8F/";
  WriteHostFile(trees + "\xD0\x94\xD1\x83\xD0\xB1.dds", Content(30, 2000));  // "Дуб.dds"
  WriteHostFile(trees + "\xD0\xAF\xD1\x81\xD0\xB5\xD0\xBD\xD1\x8C.dds", Content(31, 900));
  WriteHostFile(trees + "\xD0\x92\xD1\x8F\xD0\xB7.dds", Content(32, 700));  // "Вяз.dds"
  WriteHostFile("src-old/Textures/Readme.TXT", "read me");
  testing::ZipFolderWithInfoZip("src-old/Textures", "old/data/textures.zip");
  fs::remove_all("src-old");
}

void WriteUtf8ZipNew() {
  WriteHostFile("new/curver.txt", "12\r\nonline");
  const std::string trees =
      "src-new/Textures/\xD0\x94\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB2\xD1\x8C\xD1\x8F/";
  // Seed and size match the old side, so the entry is retained and its UTF-8 name must come
  // through unchanged.
  WriteHostFile(trees + "\xD0\x94\xD1\x83\xD0\xB1.dds", Content(30, 2000));  // kept
  WriteHostFile(trees + "\xD0\xAF\xD1\x81\xD0\xB5\xD0\xBD\xD1\x8C.dds",
                Content(33, 950));  // changed; "Вяз.dds" removed
  WriteHostFile(trees + "\xD0\x9B\xD0\xB8\xD0\xBF\xD0\xB0.dds", Content(34, 600));  // added
  WriteHostFile("src-new/Textures/Readme.TXT", "read me");
  testing::ZipFolderWithInfoZip("src-new/Textures", "new/data/textures.zip");
  fs::remove_all("src-new");
}

// One pair of trees for the test below. `name` becomes part of the test's name, so it must be
// unique and hold just letters, digits and underscores.
struct RoundTripCase {
  const char* name;
  std::function<void()> write_old, write_new;
  std::vector<std::string> extra_args;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundTripCase; without it a failure would print the parameter as raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, InstallingTheDiffIntoOldGivesNew) {
  TempFolder folder;
  GetParam().write_old();
  GetParam().write_new();
  // The version has to agree with the 12 in new/curver.txt, as that file is compared like the
  // others.
  std::vector<std::string> args = {"diff", "old", "new", "--version", "12", "-o", "patch.bin"};
  args.insert(args.end(), GetParam().extra_args.begin(), GetParam().extra_args.end());
  const testing::ProgramResult diff = testing::RunProgram(PATCHPACK_PROGRAM, args);
  ASSERT_EQ(diff.exit_status, 0) << diff.err;

  fs::copy("old", "game", fs::copy_options::recursive);
  const testing::TreeListing expected = ListTree("new");
  // Guards the test itself: if the trees were equal already, an install that does nothing would
  // pass.
  ASSERT_NE(ListTree("game"), expected);

  const auto install = patcher::testing::InstallPayloadFile("patch.bin", "game");
  EXPECT_EQ(install.result, 0u);
  EXPECT_EQ(install.log, patcher::testing::kSuccessLog);
  EXPECT_TRUE(install.finished);

  const testing::TreeListing installed = ListTree("game");
  EXPECT_EQ(installed.size(), expected.size());
  // Going path by path lets a failure name the file and show at most 2000 characters of each
  // listing.
  for (const auto& [path, listing] : expected) {
    const auto it = installed.find(path);
    if (it == installed.end()) {
      ADD_FAILURE() << path << " is missing";
    } else if (it->second != listing) {
      ADD_FAILURE() << path << " differs:\n"
                    << it->second.substr(0, 2000) << "\nexpected:\n"
                    << listing.substr(0, 2000);
    }
  }
  // The opposite direction finds what the install should have removed, such as retired.dat or
  // gone.zip.
  for (const auto& [path, listing] : installed) {
    if (!expected.count(path)) ADD_FAILURE() << path << " should not be there";
  }
  // `compare`, the authors' check after a try-out, agrees.
  const testing::ProgramResult compare =
      testing::RunProgram(PATCHPACK_PROGRAM, {"compare", "game", "new"});
  EXPECT_EQ(compare.exit_status, 0) << compare.out << compare.err;
  EXPECT_EQ(compare.out, "same\n");
}

INSTANTIATE_TEST_SUITE_P(
    Trees, RoundTripTest,
    ::testing::Values(
        RoundTripCase{"every_kind_of_change", WriteOld, WriteNew, {}},
        RoundTripCase{"with_the_x86_filter", WriteOld, WriteNew, {"--bcj"}},
        RoundTripCase{"only_the_case_of_entry_names_changes",
                      [] {
                        WriteHostFile("old/curver.txt", "11\r\nonline");
                        WriteZip("old/a.zip", {{"Upper.TXT", "u"}, {"b", "b"}});
                      },
                      [] {
                        // The version still changes in this case, so the trees differ before the
                        // install even if the entry names are compared without case.
                        WriteHostFile("new/curver.txt", "12\r\nonline");
                        WriteZip("new/a.zip", {{"upper.txt", "u", 0}, {"b", "b"}});
                      },
                      {}},
        RoundTripCase{
            "archives_made_by_zip_r_with_mixed_case_names", WriteZipMadeOld, WriteZipMadeNew, {}},
        RoundTripCase{
            "archives_made_by_zip_r_with_utf8_names", WriteUtf8ZipOld, WriteUtf8ZipNew, {}}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// The same for `patchpack build`: a manifest's payload installed into a game
// gives the tree the manifest describes.
TEST(BuildRoundTrip, InstallingTheManifestsPayloadGivesTheDescribedTree) {
  TempFolder folder;
  WriteHostFile("game/curver.txt", "11\r\nonline");
  WriteHostFile("game/gf.exe", "MZ 11");
  WriteHostFile("game/retired.dat", "r");
  WriteZip("game/data/a.zip", {{"Keep.TXT", "keep", 0}, {"old.dds", "old"}, {"other", "1"}});
  WriteHostFile("patch/gf.exe", Content(9, 20000));
  WriteHostFile("patch/new.dds", "new");
  WriteHostFile("patch/other", "2");
  // Sources right of the arrow are found beside the manifest, although the program runs one folder
  // up. The text also covers a quoted path with a space, a backslash in an archive path, one
  // source used twice, and `add` on a name the archive already has, which replaces that entry.
  WriteHostFile("patch/patch.txt",
                "version 12\n"
                "file gf.exe <- gf.exe\n"
                "file \"maps/north/map 1.bin\" <- new.dds\n"
                "archive data\\a.zip\n"
                "  add icons/new.dds <- new.dds\n"
                "  add other <- other\n"
                "  drop old.dds\n"
                "remove retired.dat\n");
  const testing::ProgramResult build =
      testing::RunProgram(PATCHPACK_PROGRAM, {"build", "patch/patch.txt", "-o", "patch.bin"});
  ASSERT_EQ(build.exit_status, 0) << build.err;

  // No manifest line names curver.txt; `version 12` alone turns 11 into 12 and leaves the second
  // line.
  WriteHostFile("expected/curver.txt", "12\r\nonline");
  WriteHostFile("expected/gf.exe", Content(9, 20000));
  WriteHostFile("expected/maps/north/map 1.bin", "new");
  // The manifest does not mention Keep.TXT, so it stays, with its name in lower case; old.dds is
  // gone and `other` holds the new contents.
  WriteZip("expected/data/a.zip", {{"icons/new.dds", "new"}, {"other", "2"}, {"keep.txt", "keep"}});

  const auto install = patcher::testing::InstallPayloadFile("patch.bin", "game");
  EXPECT_EQ(install.result, 0u);
  EXPECT_TRUE(install.finished);
  EXPECT_EQ(ListTree("game"), ListTree("expected"));
}

}  // namespace
}  // namespace patchpack
