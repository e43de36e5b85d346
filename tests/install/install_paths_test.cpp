// Paths from the container that leave the game folder, and targets that name
// one file twice: an unknown failure at the record that names them, before
// that record writes or removes anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/folder_snapshot.h"
#include "tests/support/install_harness.h"
#include "tests/support/sample_game.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_payload.h"
#include "ui/text_encoding.h"

namespace patcher::testing {
namespace {

namespace fs = std::filesystem;

// Runs whole installs on a sample game and checks that a patch naming a path outside the game
// folder, or one file twice, ends in the unknown failure with the folder as it was. A test writes
// the game, builds a payload around the odd record, runs the worker and then reads the dialog log
// and a folder snapshot. Several also read the log of file calls, because a temporary made and
// removed again leaves no trace in a snapshot. The case aliases run twice: with a file system that
// folds case they are one target, with the harness's own they are two.
bool Mentions(const std::vector<std::string>& log, const std::string& path) {
  for (const std::string& line : log) {
    // Part of a line is enough, so a path is also found with .updtmp behind it or as the second
    // name of a replace.
    if (line.find(path) != std::string::npos) return true;
  }
  return false;
}

// The snapshot is taken at the call, so it shows the folder as it is now. The tests call it after
// the run and compare it with SampleGameBefore().
FolderSnapshot UntouchedSampleGame() { return DescribeFolder(); }

// The list of the container that gets the refused path. The values index kSections in OutsideName,
// so both must keep the same order.
enum class Section { kWholeFile, kArchive, kRemoval };

struct OutsideCase {
  const char* name;
  std::string path;
};

void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

// Twelve forms of path in three sections make 36 cases, since a form refused in one list must be
// refused in the others too.
class OutsidePaths : public ::testing::TestWithParam<std::tuple<OutsideCase, Section>> {};

// The refused path comes after a record that is fine, so that the failure
// must also undo what that record did; the path itself is never acted on.
TEST_P(OutsidePaths, FailAtTheirRecordAndTouchNothing) {
  const auto& [outside, section] = GetParam();
  TempFolder folder;
  WriteSampleGame();
  // One good record in each section. The refused one is appended to its list, so even among the
  // whole files gf.exe comes before it and has to be undone.
  patchpack::PatchContents patch = SampleVersionPatch(
      {{"gf.exe", "new game"}}, {{"data\\textures.zip", {{"a.dds", "new a"}}, {}}}, {"old.dll"});
  switch (section) {
    case Section::kWholeFile:
      patch.files.push_back({outside.path, "planted"});
      break;
    case Section::kArchive:
      patch.archives.push_back({outside.path, {{"x.dll", "planted"}}, {}});
      break;
    case Section::kRemoval:
      patch.removals.push_back(outside.path);
      break;
  }
  InstallHarness run(MakePayload(patch));

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kUnknownFailureLog);
  EXPECT_FALSE(Mentions(run.files.log(), outside.path))
      << ::testing::PrintToString(run.files.log());
  for (const auto& [name, mode] : run.files.zip().opened()) {
    // Files that minizip opens are recorded apart from the call log. Position 0 means the opened
    // name begins with the path, which covers its .updtmp name as well.
    EXPECT_NE(name.find(outside.path), 0u) << name;
  }
  EXPECT_EQ(FolderDifference(UntouchedSampleGame(), SampleGameBefore()), "");
}

std::string OutsideName(const ::testing::TestParamInfo<std::tuple<OutsideCase, Section>>& info) {
  static const char* const kSections[] = {"WholeFile", "Archive", "Removal"};
  // Parent with kArchive gives ParentInArchive.
  return std::string(std::get<0>(info.param).name) + "In" +
         kSections[static_cast<int>(std::get<1>(info.param))];
}

// Some forms look as if they stayed inside the folder. On Windows, though, gf.exe:s is a stream of
// gf.exe, COM1.txt is a device, and a dot or space at the end is dropped, so that "data\game.ini "
// would mean data\game.ini. Empty has nothing between two backslashes.
INSTANTIATE_TEST_SUITE_P(
    Forms, OutsidePaths,
    ::testing::Combine(
        ::testing::Values(OutsideCase{"Parent", "..\\..\\patcher-outside.dll"},
                          OutsideCase{"Rooted", "\\patcher-outside.dll"},
                          OutsideCase{"Drive", "C:\\windows\\system32\\patcher-outside.dll"},
                          OutsideCase{"DriveRelative", "X:y"},
                          OutsideCase{"LongPrefix", "\\\\?\\C:\\patcher-outside.dll"},
                          OutsideCase{"Unc",
                                      "\\\\patcher-outside-host\\share\\patcher-outside.dll"},
                          OutsideCase{"Stream", "gf.exe:s"}, OutsideCase{"Device", "COM1.txt"},
                          OutsideCase{"TrailingDot", "data\\game.ini."},
                          OutsideCase{"TrailingSpace", "data\\game.ini "},
                          OutsideCase{"ForwardSlash", "data/../../patcher-outside.dll"},
                          OutsideCase{"Empty", "data\\\\patcher-outside.dll"}),
        ::testing::Values(Section::kWholeFile, Section::kArchive, Section::kRemoval)),
    OutsideName);

// A container whose nested path was damaged into a rooted one, with the
// digest made to match: the file would land at the root of the host.
// New entries whose names would leave the archive's folder when it is
// extracted: the install fails at that record and leaves the game as it was.
TEST(InstallPaths, EntryNamesThatLeaveTheArchiveAreRefused) {
  // The last name climbs only in the middle: it goes into a, back out, and then one level above
  // the archive's folder.
  for (const std::string name : {"../../evil.txt", "/abs/evil", "C:\\win\\evil", "a/../../b"}) {
    SCOPED_TRACE(name);
    TempFolder folder;
    WriteSampleGame();
    // The refused entry follows a good one of the same archive, so the failure comes with that
    // archive already begun.
    InstallHarness run(MakePayload(
        SampleVersionPatch({{"gf.exe", "new game"}},
                           {{"data\\textures.zip", {{"a.dds", "new a"}, {name, "planted"}}, {}}})));

    EXPECT_EQ(run.Run(), 0u);

    EXPECT_EQ(run.dialog.log(), kUnknownFailureLog);
    EXPECT_EQ(FolderDifference(UntouchedSampleGame(), SampleGameBefore()), "");
  }
}

TEST(InstallPaths, DamagedPathIntoTheRootIsRefused) {
  const std::string host_root_file = "/file.bin";
  // A file already there would make the checks after the run fail without the install having done
  // anything.
  ASSERT_FALSE(fs::exists(fs::symlink_status(host_root_file))) << "the host has " << host_root_file;
  TempFolder folder;
  WriteSampleGame();
  std::vector<std::uint8_t> container = patchpack::BuildContainer(SamplePatch());
  // The terminators belong to the search and the copy: the whole name is matched, and the shorter
  // one put in its place still ends properly.
  const std::string nested = std::string("data\\new\\deep\\file.bin") + '\0';
  const std::string rooted = std::string("\\file.bin") + '\0';
  const auto at = std::search(container.begin(), container.end(), nested.begin(), nested.end());
  ASSERT_NE(at, container.end());
  // copy returns the end of the new name, and erase takes out what is left of the old one. The old
  // name has 23 bytes with its terminator and the new one 10, so 13 bytes go and the rest of the
  // container moves up.
  container.erase(std::copy(rooted.begin(), rooted.end(), at), at + nested.size());
  InstallHarness run(MakePayload(container));

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kUnknownFailureLog);
  EXPECT_FALSE(fs::exists(fs::symlink_status(host_root_file)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(host_root_file + ".updtmp")));
  EXPECT_EQ(FolderDifference(UntouchedSampleGame(), SampleGameBefore()), "");
}

// A removal that climbs out of the game folder deletes nothing there.
TEST(InstallPaths, RemovalOutsideTheFolderDeletesNothing) {
  TempFolder outer;
  WriteHostFile("outside.txt", "not the game's");
  fs::create_directory("game");
  fs::current_path("game");
  WriteSampleGame();
  // old.dll stands before the refused removal, so the snapshot also shows that the good removal
  // was not carried out.
  InstallHarness run(MakePayload(
      SampleVersionPatch({{"gf.exe", "new game"}}, {}, {"old.dll", "..\\outside.txt"})));

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kUnknownFailureLog);
  EXPECT_EQ(FolderDifference(UntouchedSampleGame(), SampleGameBefore()), "");
  EXPECT_TRUE(fs::exists("../outside.txt"));
  fs::current_path(outer.path());
}

// Two targets that differ only in case: one file to Windows, two to Linux.
struct AliasCase {
  const char* name;
  std::vector<patchpack::WholeFile> files;
  std::vector<patchpack::ArchiveEdit> archives;
};

void PrintTo(const AliasCase& c, std::ostream* os) { *os << c.name; }

// In the second pair the first byte is equal and the next six differ by 0x20, the distance between
// the cases in Windows-1251. Folding ASCII letters alone would take these for two names.
const AliasCase kWholeFileAliases[] = {
    {"AsciiWholeFiles", {{"readme.txt", "one"}, {"README.TXT", "two"}}, {}},
    {"CyrillicWholeFiles",
     {{"\xD1\xEF\xF0\xE0\xE2\xEA\xE0.txt", "one"}, {"\xD1\xCF\xD0\xC0\xC2\xCA\xC0.TXT", "two"}},
     {}},
};

// The first case crosses two sections: a name taken by a whole file must still be known when the
// archives come.
const AliasCase kArchiveAliases[] = {
    {"WholeFileThenArchive",
     {{"data\\TEXTURES.ZIP", "not an archive"}},
     {{"data\\textures.zip", {}, {}}}},
    {"ArchiveTwice", {}, {{"data\\textures.zip", {}, {}}, {"DATA\\Textures.Zip", {}, {}}}},
};

// The Linux file system with Windows' comparison of names.
class CaseFoldingFileSystem : public PosixFileSystem {
 public:
  // Folds a copy in place, so README.TXT and readme.txt both give the key readme.txt while the
  // path used for file calls keeps its case.
  std::string NameKey(const std::string& path) override {
    std::string key = path;
    LowerCaseCp1251(key.data());
    return key;
  }
};

class CaseAliases : public ::testing::TestWithParam<AliasCase> {};

TEST_P(CaseAliases, AreOneTargetWhereNamesFoldCase) {
  TempFolder folder;
  WriteSampleGame();
  InstallHarness run(MakePayload(SampleVersionPatch(GetParam().files, GetParam().archives)));
  CaseFoldingFileSystem folding;
  FaultyFileSystem files(folding);
  // Built by hand instead of calling run.Run(), because the harness's file system keeps names
  // apart that differ in case. The calls are logged in files here, not in run.files.
  InstallContext context{run.dialog,
                         run.flags,
                         files,
                         TestMessages(),
                         [&] {
                           return PayloadBytes{run.payload.data(), run.payload.size()};
                         },
                         LowerCaseCp1251};

  EXPECT_EQ(InstallWorker(context), 0u);

  EXPECT_EQ(run.dialog.log(), kUnknownFailureLog);
  // The second name is refused before its temporary exists.
  const std::string second =
      GetParam().archives.empty() ? GetParam().files.back().path : GetParam().archives.back().path;
  // The comparison is exact in case. With data\TEXTURES.ZIP first and data\textures.zip second,
  // the first one's temporary does not match, so a hit can come only from the second name.
  EXPECT_FALSE(Mentions(files.log(), "CreateFile " + second));
  for (const auto& [name, mode] : files.zip().opened()) {
    EXPECT_NE(name, second + ".updtmp");
  }
  EXPECT_EQ(FolderDifference(UntouchedSampleGame(), SampleGameBefore()), "");
}

class ExactNames : public ::testing::TestWithParam<AliasCase> {};

TEST_P(ExactNames, MakeTwoTargetsOfNamesThatDifferInCase) {
  TempFolder folder;
  WriteSampleGame();
  InstallHarness run(MakePayload(SampleVersionPatch(GetParam().files)));

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kSuccessLog);
  const FolderSnapshot now = DescribeFolder();
  for (const patchpack::WholeFile& file : GetParam().files) {
    const std::string host = HostPath(file.path);
    // Stops the test when a name is missing, since at() would throw. Had one file overwritten the
    // other, its count or its bytes would be wrong.
    ASSERT_EQ(now.count(host), 1u) << host;
    EXPECT_EQ(now.at(host), file.bytes);
  }
}

std::string AliasName(const ::testing::TestParamInfo<AliasCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(WholeFiles, CaseAliases, ::testing::ValuesIn(kWholeFileAliases),
                         AliasName);
INSTANTIATE_TEST_SUITE_P(Archives, CaseAliases, ::testing::ValuesIn(kArchiveAliases), AliasName);
// The same table as for CaseAliases with the opposite outcome, which needs a host file system that
// tells case apart.
INSTANTIATE_TEST_SUITE_P(WholeFiles, ExactNames, ::testing::ValuesIn(kWholeFileAliases), AliasName);

}  // namespace
}  // namespace patcher::testing
