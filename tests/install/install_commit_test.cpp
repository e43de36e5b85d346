// The commit phase: temporaries synced, then put in place one by one with the
// old files kept aside until the stamp is in place, all or none of them, and
// never leaving a target without a complete copy of its old or its new bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/folder_snapshot.h"
#include "tests/support/install_harness.h"
#include "tests/support/sample_game.h"
#include "tests/support/temp_folder.h"

namespace patcher::testing {
namespace {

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

// How the host keeps a replaced target's old file: as a second name (POSIX),
// or by renaming it (Windows, and hosts without hard links).
enum class Asides { kLinked, kRenamed };
const Asides kBothAsides[] = {Asides::kLinked, Asides::kRenamed};

std::string AsidesName(Asides asides) { return asides == Asides::kLinked ? "linked" : "renamed"; }

void Configure(InstallHarness& run, Asides asides) {
  if (asides == Asides::kRenamed) run.files.RenameAsides();
}

// Replace k fails (the stamp's is the last), or setting aside k's old file
// does: every replace before it is taken back, and the folder is as it was.
TEST(Commit, AFailedStepTakesBackEveryReplaceBeforeIt) {
  const std::size_t steps = kCommitOrder.size() + 1;  // and the stamp
  for (const Asides asides : kBothAsides) {
    for (const FsCall call : {FsCall::kReplaceFile, FsCall::kSetAside}) {
      for (std::size_t failing = 1; failing <= steps; ++failing) {
        SCOPED_TRACE(AsidesName(asides) + ", " + FsCallName(call) + " " + std::to_string(failing) +
                     " fails");
        TempFolder folder;
        WriteSampleGame();
        InstallHarness run(SamplePayload());
        Configure(run, asides);
        run.files.FailNth(call, static_cast<int>(failing));

        EXPECT_EQ(run.Run(), 0u);

        EXPECT_EQ(run.dialog.log(), (std::vector<std::string>{"status MsgInstalling",
                                                              "error MsgUnknownError", "end 2"}));
        // No temporary and no old file set aside is left, every target
        // holds its old bytes, and new files are gone again.
        EXPECT_EQ(FolderDifference(DescribeFolder(), SampleGameBefore()), "");
        // The targets before the failing step were replaced, then taken back.
        EXPECT_GE(run.files.Count(FsCall::kReplaceFile), static_cast<int>(failing) - 1);
      }
    }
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

// The calls of the commit a crash is tried just before, with how many of
// each a clean run of the sample makes: every set-aside and replace (the
// stamp's last), both folder syncs, and each removal that follows (the old
// files set aside, then the retired file).
struct CrashPoint {
  FsCall call;
  int nth;
};

std::vector<CrashPoint> CommitCrashPoints() {
  int removals = 0;
  {
    TempFolder folder;
    WriteSampleGame();
    InstallHarness clean(SamplePayload());
    clean.Run();
    removals = clean.files.Count(FsCall::kRemoveFile);
  }
  std::vector<CrashPoint> points;
  const int steps = static_cast<int>(kCommitOrder.size()) + 1;
  for (int i = 1; i <= steps; ++i) {
    points.push_back({FsCall::kSetAside, i});
    points.push_back({FsCall::kReplaceFile, i});
  }
  points.push_back({FsCall::kSyncFolders, 1});
  points.push_back({FsCall::kSyncFolders, 2});
  for (int i = 1; i <= removals; ++i) points.push_back({FsCall::kRemoveFile, i});
  return points;
}

// A crash at any moment of the commit: the folder as it is on disk then
// (every temporary is synced by that time) holds each target whole, old or
// new, or, where the old file was renamed aside, missing with its old bytes
// under the aside name; running the same patch again from that state
// completes the install and leaves nothing behind.
TEST(Commit, CrashAtAnyStepLeavesEveryTargetRecoverableAndARerunCompletes) {
  const FolderSnapshot before = SampleGameBefore();
  const FolderSnapshot after = SampleGameAfter();
  for (const Asides asides : kBothAsides) {
    for (const CrashPoint point : CommitCrashPoints()) {
      SCOPED_TRACE(AsidesName(asides) + ", crash before " + FsCallName(point.call) + " " +
                   std::to_string(point.nth));
      TempFolder folder;
      WriteSampleGame();
      const FolderSnapshot raw_before = SnapshotFolder();
      FolderSnapshot on_disk;
      {
        InstallHarness run(SamplePayload());
        Configure(run, asides);
        run.files.OnNth(point.call, point.nth, [&] { on_disk = SnapshotFolder(); });
        ASSERT_EQ(run.Run(), 0u);
        ASSERT_EQ(run.dialog.log(), kSuccessLog);
      }
      ASSERT_FALSE(on_disk.empty());
      RestoreFolder(on_disk);

      const FolderSnapshot described = DescribeFolder();
      for (const Target& target : kCommitOrder) {
        const auto found = described.find(target.path);
        const auto old = before.find(target.path);
        if (found == described.end()) {
          // Missing: new in this patch, or its old file renamed aside.
          const auto aside = on_disk.find(target.path + ".updold");
          EXPECT_TRUE(old == before.end() ||
                      (aside != on_disk.end() && aside->second == raw_before.at(target.path)))
              << target.path << " is lost";
        } else {
          const bool old_bytes = old != before.end() && found->second == old->second;
          EXPECT_TRUE(old_bytes || found->second == after.at(target.path)) << target.path;
        }
      }
      if (point.call == FsCall::kReplaceFile &&
          point.nth <= static_cast<int>(kCommitOrder.size())) {
        for (std::size_t i = 0; i < kCommitOrder.size(); ++i) {
          // Exactly the targets not yet replaced still have their temporaries.
          EXPECT_EQ(on_disk.count(kCommitOrder[i].path + ".updtmp"),
                    static_cast<int>(i) + 1 >= point.nth ? 1u : 0u)
              << kCommitOrder[i].path;
        }
      }

      // Once the stamp is in place, the run again is asked whether to
      // install once more.
      const auto stamp = described.find("curver.txt");
      const bool stamp_new = stamp != described.end() && stamp->second == after.at("curver.txt");
      InstallHarness rerun(SamplePayload());
      Configure(rerun, asides);
      rerun.dialog.AnswerNext(true);
      EXPECT_EQ(rerun.Run(), 0u);
      std::vector<std::string> expected_log = kSuccessLog;
      if (stamp_new) expected_log.insert(expected_log.begin(), "ask MsgAlreadyInstalled");
      EXPECT_EQ(rerun.dialog.log(), expected_log);
      EXPECT_EQ(FolderDifference(DescribeFolder(), after), "");
    }
  }
}

// An earlier run killed after renaming a target aside left it missing: the
// next run puts the old file back before it reads anything, rebuilds the
// archive from it, and leaves no aside; a stale aside beside a target that is
// there is removed.
TEST(Commit, ARunHealsWhatAKilledCommitSetAside) {
  TempFolder folder;
  WriteSampleGame();
  const FolderSnapshot before = SampleGameBefore();
  ASSERT_EQ(std::rename("data/textures.zip", "data/textures.zip.updold"), 0);
  WriteHostFile("gf.exe.updold", "stale");
  WriteHostFile("curver.txt.updold", "10\r\nonline");

  InstallHarness run(SamplePayload());
  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kSuccessLog);
  EXPECT_EQ(FolderDifference(DescribeFolder(), SampleGameAfter()), "");
}

}  // namespace
}  // namespace patcher::testing
