// The commit phase: temporaries synced, then put in place one by one, never
// leaving a target without a complete copy of its old or its new bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/folder_snapshot.h"
#include "tests/support/install_harness.h"
#include "tests/support/sample_game.h"
#include "tests/support/temp_folder.h"

namespace patcher::testing {
namespace {

const std::vector<std::string> kSuccess = {"status MsgInstalling", "status MsgDone",
                                           "button MsgClose"};

// The sample patch's targets as host paths, in commit order, with the
// folders a committed target brings along.
struct Target {
  std::string path;
  std::vector<std::string> new_folders;
};
const std::vector<Target> kCommitOrder = {
    {"gf.exe", {}},
    {"data/new/deep/file.bin", {"data/new/", "data/new/deep/"}},
    {"empty.txt", {}},
    {"data/Тест.txt", {}},
    {"data/textures.zip", {}},
    {"data/sounds/music.zip", {}},
};

// The sample game with the first `committed` targets new and the rest old.
FolderSnapshot PartlyCommitted(std::size_t committed) {
  FolderSnapshot expected = SampleGameBefore();
  const FolderSnapshot after = SampleGameAfter();
  for (std::size_t i = 0; i < committed; ++i) {
    expected[kCommitOrder[i].path] = after.at(kCommitOrder[i].path);
    for (const std::string& folder : kCommitOrder[i].new_folders) expected[folder] = "";
  }
  return expected;
}

TEST(Commit, FailedReplaceKeepsEarlierTargetsNewAndLaterOnesOld) {
  for (std::size_t failing = 1; failing <= kCommitOrder.size(); ++failing) {
    SCOPED_TRACE("replace " + std::to_string(failing) + " fails");
    TempFolder folder;
    WriteSampleGame();
    InstallHarness run(SamplePayload());
    run.files.FailNth(FsCall::kReplaceFile, static_cast<int>(failing));

    EXPECT_EQ(run.Run(), 0u);

    EXPECT_EQ(run.dialog.log(),
              (std::vector<std::string>{"status MsgInstalling", "error MsgUnknownError", "end 2"}));
    // No temporary is left, the failed target kept its old bytes, and the
    // stamp was not rewritten.
    EXPECT_EQ(FolderDifference(DescribeFolder(), PartlyCommitted(failing - 1)), "");
  }
}

TEST(Commit, FailedSyncTouchesNoTarget) {
  for (int failing = 1; failing <= static_cast<int>(kCommitOrder.size()); ++failing) {
    SCOPED_TRACE("sync " + std::to_string(failing) + " fails");
    TempFolder folder;
    WriteSampleGame();
    InstallHarness run(SamplePayload());
    run.files.FailNth(FsCall::kSyncFile, failing);

    EXPECT_EQ(run.Run(), 0u);

    EXPECT_EQ(run.dialog.log(),
              (std::vector<std::string>{"status MsgInstalling", "error MsgWriteError", "end 2"}));
    EXPECT_EQ(run.files.Count(FsCall::kReplaceFile), 0);
    EXPECT_EQ(FolderDifference(DescribeFolder(), SampleGameBefore()), "");
  }
}

// A crash at any moment of the commit: the folder as it is on disk then
// (every temporary is synced by that time) holds each target whole, old or
// new; running the same patch again from that state completes the install.
TEST(Commit, CrashAtAnyReplaceLeavesEveryTargetWholeAndARerunCompletes) {
  const FolderSnapshot before = SampleGameBefore();
  const FolderSnapshot after = SampleGameAfter();
  for (std::size_t crash = 1; crash <= kCommitOrder.size() + 1; ++crash) {
    SCOPED_TRACE("crash before replace " + std::to_string(crash));
    TempFolder folder;
    WriteSampleGame();
    FolderSnapshot on_disk;
    {
      InstallHarness run(SamplePayload());
      const auto take = [&] { on_disk = SnapshotFolder(); };
      if (crash <= kCommitOrder.size()) {
        run.files.OnNth(FsCall::kReplaceFile, static_cast<int>(crash), take);
      } else {
        run.files.OnNth(FsCall::kSyncFolders, 1, take);
      }
      ASSERT_EQ(run.Run(), 0u);
    }
    ASSERT_FALSE(on_disk.empty());
    RestoreFolder(on_disk);

    const FolderSnapshot described = DescribeFolder();
    for (const Target& target : kCommitOrder) {
      // Old bytes, or absent when the target is new; else the new bytes.
      const auto found = described.find(target.path);
      const auto old = before.find(target.path);
      if (found == described.end()) {
        EXPECT_EQ(old, before.end()) << target.path << " is lost";
      } else {
        const bool old_bytes = old != before.end() && found->second == old->second;
        EXPECT_TRUE(old_bytes || found->second == after.at(target.path)) << target.path;
      }
    }
    for (std::size_t i = 0; i < kCommitOrder.size(); ++i) {
      // Exactly the targets not yet replaced still have their temporaries.
      EXPECT_EQ(on_disk.count(kCommitOrder[i].path + ".updtmp"), i + 1 >= crash ? 1u : 0u)
          << kCommitOrder[i].path;
    }

    InstallHarness rerun(SamplePayload());
    EXPECT_EQ(rerun.Run(), 0u);
    EXPECT_EQ(rerun.dialog.log(), kSuccess);
    EXPECT_EQ(FolderDifference(DescribeFolder(), after), "");
  }
}

}  // namespace
}  // namespace patcher::testing
