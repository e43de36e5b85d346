// Whatever stands at a temporary's name before the install (a stale file, a
// symbolic or hard link another user placed there) is deleted, never written
// through; links the player made inside the game folder keep working; files
// the patch replaces or removes are replaced or removed whatever their mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "tests/support/folder_snapshot.h"
#include "tests/support/install_harness.h"
#include "tests/support/sample_game.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_payload.h"

namespace patcher::testing {
namespace {

namespace fs = std::filesystem;

// The outside file every planted link points at, beside the game folder.
const std::string kOutside = "../outside.txt";
const std::string kOutsideBytes = "a file of another user";

enum class Plant { kSymbolicLink, kHardLink, kDanglingSymbolicLink, kStaleFile };

struct LinkCase {
  const char* name;
  std::string temporary;  // host path of a temporary of the sample install
  Plant plant;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class PlantedTemporaries : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PlantedTemporaries, AreReplacedAndNeverWrittenThrough) {
  TempFolder outer;
  WriteHostFile("outside.txt", kOutsideBytes);
  fs::create_directory("game");
  fs::current_path("game");
  WriteSampleGame();
  const std::string& temporary = GetParam().temporary;
  if (fs::path(temporary).has_parent_path())
    fs::create_directories(fs::path(temporary).parent_path());
  switch (GetParam().plant) {
    case Plant::kSymbolicLink:
      fs::create_symlink(fs::absolute(kOutside), temporary);
      break;
    case Plant::kHardLink:
      fs::create_hard_link(kOutside, temporary);
      break;
    case Plant::kDanglingSymbolicLink:
      fs::create_symlink(fs::absolute("../not-yet.txt"), temporary);
      break;
    case Plant::kStaleFile:
      WriteHostFile(temporary, "left by a crashed install");
      ASSERT_EQ(::chmod(temporary.c_str(), 0444), 0);
      break;
  }
  InstallHarness run(SamplePayload());

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kSuccessLog);
  EXPECT_EQ(FolderDifference(DescribeFolder(), SampleGameAfter()), "");
  std::string outside;
  ASSERT_TRUE(run.posix.ReadFile("..\\outside.txt", 1000, &outside));
  EXPECT_EQ(outside, kOutsideBytes);
  EXPECT_FALSE(fs::exists(fs::symlink_status("../not-yet.txt")));
  fs::current_path(outer.path());
}

INSTANTIATE_TEST_SUITE_P(
    Temporaries, PlantedTemporaries,
    ::testing::Values(
        LinkCase{"SymbolicLinkAtAWholeFile", "gf.exe.updtmp", Plant::kSymbolicLink},
        LinkCase{"SymbolicLinkAtANewNestedFile", "data/new/deep/file.bin.updtmp",
                 Plant::kSymbolicLink},
        LinkCase{"SymbolicLinkAtAnArchive", "data/textures.zip.updtmp", Plant::kSymbolicLink},
        LinkCase{"SymbolicLinkAtTheStamp", "curver.txt.updtmp", Plant::kSymbolicLink},
        LinkCase{"HardLinkAtAWholeFile", "empty.txt.updtmp", Plant::kHardLink},
        LinkCase{"HardLinkAtAnArchive", "data/sounds/music.zip.updtmp", Plant::kHardLink},
        LinkCase{"DanglingLinkAtAWholeFile", "gf.exe.updtmp", Plant::kDanglingSymbolicLink},
        LinkCase{"DanglingLinkAtAnArchive", "data/textures.zip.updtmp",
                 Plant::kDanglingSymbolicLink},
        LinkCase{"ReadOnlyStaleWholeFile", "gf.exe.updtmp", Plant::kStaleFile},
        LinkCase{"ReadOnlyStaleArchive", "data/textures.zip.updtmp", Plant::kStaleFile}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// A data folder the player moved elsewhere and linked back: the patch goes
// through the link into the moved folder, and the link stays.
TEST(PlayerLinks, FolderMovedAwayAndLinkedBackIsPatchedInPlace) {
  TempFolder outer;
  fs::create_directory("game");
  fs::current_path("game");
  WriteSampleGame();
  fs::rename("data/sounds", "../moved-sounds");
  fs::create_directory_symlink(fs::absolute("../moved-sounds"), "data/sounds");
  InstallHarness run(SamplePayload());

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kSuccessLog);
  EXPECT_TRUE(fs::is_symlink("data/sounds"));
  FolderSnapshot moved = DescribeFolder("../moved-sounds");
  EXPECT_EQ(moved["music.zip"], SampleGameAfter().at("data/sounds/music.zip"));
  EXPECT_EQ(moved.size(), 1u);
  fs::current_path(outer.path());
}

// Targets and removals without write permission for anyone: replaced and
// removed all the same.
TEST(ReadOnlyFiles, AreReplacedAndRemoved) {
  TempFolder folder;
  WriteSampleGame();
  for (const char* path : {"gf.exe", "data/textures.zip", "old.dll", "curver.txt"}) {
    ASSERT_EQ(::chmod(path, 0444), 0) << path;
  }
  InstallHarness run(SamplePayload());

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kSuccessLog);
  EXPECT_EQ(FolderDifference(DescribeFolder(), SampleGameAfter()), "");
}

// A target that is a folder cannot be replaced: found before the first
// replace, so nothing is.
TEST(UnreplaceableTargets, FailBeforeAnyTargetIsReplaced) {
  TempFolder folder;
  WriteSampleGame();
  WriteHostFile("empty.txt/inside/keep", "keep");
  FolderSnapshot before = SampleGameBefore();
  before["empty.txt/"] = "";
  before["empty.txt/inside/"] = "";
  before["empty.txt/inside/keep"] = "keep";
  InstallHarness run(SamplePayload());

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kUnknownFailureLog);
  EXPECT_EQ(run.files.Count(FsCall::kReplaceFile), 0);
  EXPECT_EQ(FolderDifference(DescribeFolder(), before), "");
}

}  // namespace
}  // namespace patcher::testing
