// Every file-system and archive call of an install made of delta records,
// failing in turn: the install either completes exactly, or ends in one box
// with the folder as it was, byte for byte, and no temporary left.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/delta_game.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/install_harness.h"
#include "tests/support/sample_game.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_payload.h"

namespace patcher::testing {
namespace {

const std::vector<std::string> kSuccess = {"status MsgInstalling", "status MsgDone",
                                           "button MsgClose"};
const std::vector<std::string> kWriteError = {"status MsgInstalling", "error MsgWriteError",
                                              "end 2"};
const std::vector<std::string> kUnknownError = {"status MsgInstalling", "error MsgUnknownError",
                                                "end 2"};

const DeltaGame& Game() {
  static const DeltaGame game(0);
  return game;
}

const std::vector<std::uint8_t>& Payload() {
  static const std::vector<std::uint8_t> payload =
      MakePayload(BuildBodiesContainer(Game().Container()));
  return payload;
}

// The calls of a clean run, by kind.
struct CleanCounts {
  std::map<FsCall, int> calls;
  std::map<ZipCall, int> zip_calls;
};

const FsCall kFsCalls[] = {FsCall::kCreateFile,     FsCall::kWrite,    FsCall::kClose,
                           FsCall::kSyncFile,       FsCall::kSetAside, FsCall::kReplaceFile,
                           FsCall::kPrepareToChange};
const ZipCall kZipCalls[] = {ZipCall::kOpen, ZipCall::kRead,  ZipCall::kWrite, ZipCall::kTell,
                             ZipCall::kSeek, ZipCall::kClose, ZipCall::kError};

const CleanCounts& Clean() {
  static const CleanCounts clean = [] {
    TempFolder folder;
    Game().Write();
    InstallHarness run(Payload());
    run.Run();
    EXPECT_EQ(run.dialog.log(), kSuccess);
    EXPECT_EQ(FolderDifference(DescribeFolder(), Game().After()), "");
    CleanCounts counts;
    for (FsCall call : kFsCalls) counts.calls[call] = run.files.Count(call);
    for (ZipCall call : kZipCalls) counts.zip_calls[call] = run.files.zip().Count(call);
    return counts;
  }();
  return clean;
}

// Whether the nth write of the run's log asked whether a file can overwrite
// (an empty WriteAt): a file that says no has its entries deflated twice
// instead, to the same bytes.
bool IsOverwriteProbe(const InstallHarness& run, int nth) {
  int seen = 0;
  for (const std::string& line : run.files.log()) {
    if (line.rfind("Write ", 0) == 0 || line.rfind("WriteAt ", 0) == 0) {
      if (++seen == nth) return line == "WriteAt 0";
    }
  }
  return false;
}

// Judges one faulty run: complete, or one box and the folder as it was.
void ExpectCompleteOrUntouched(InstallHarness& run, const FolderSnapshot& before,
                               bool may_complete) {
  const std::vector<std::string>& log = run.dialog.log();
  EXPECT_EQ(run.files.zip().open_streams(), 0);
  if (may_complete && log == kSuccess) {
    EXPECT_EQ(FolderDifference(DescribeFolder(), Game().After()), "");
    return;
  }
  EXPECT_TRUE(log == kWriteError || log == kUnknownError) << ::testing::PrintToString(log);
  EXPECT_EQ(FolderDifference(SnapshotFolder(), before), "");
}

class DeltaSeamFaults : public ::testing::TestWithParam<FsCall> {};

TEST_P(DeltaSeamFaults, EachCallFailingInTurn) {
  const int count = Clean().calls.at(GetParam());
  ASSERT_GT(count, 0);
  for (int nth = 1; nth <= count; ++nth) {
    SCOPED_TRACE(std::string(FsCallName(GetParam())) + " " + std::to_string(nth) + " fails");
    TempFolder folder;
    Game().Write();
    const FolderSnapshot before = SnapshotFolder();
    InstallHarness run(Payload());
    run.files.FailNth(GetParam(), nth);
    EXPECT_EQ(run.Run(), 0u);
    // Every one of these calls is one the install cannot do without, but for
    // the question whether a file can overwrite.
    ExpectCompleteOrUntouched(run, before,
                              GetParam() == FsCall::kWrite && IsOverwriteProbe(run, nth));
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, DeltaSeamFaults, ::testing::ValuesIn(kFsCalls),
                         [](const ::testing::TestParamInfo<FsCall>& info) {
                           return std::string(FsCallName(info.param));
                         });

// The bases are read through the archive functions too: each of those calls
// failing, for a file's base, an old entry's, or the rebuild itself.
class DeltaArchiveFaults : public ::testing::TestWithParam<ZipCall> {};

TEST_P(DeltaArchiveFaults, EachCallFailingInTurn) {
  const int count = Clean().zip_calls.at(GetParam());
  for (int nth = 1; nth <= count; ++nth) {
    SCOPED_TRACE(std::string(ZipCallName(GetParam())) + " " + std::to_string(nth) + " fails");
    TempFolder folder;
    Game().Write();
    const FolderSnapshot before = SnapshotFolder();
    InstallHarness run(Payload());
    run.files.zip().FailNth(GetParam(), nth);
    EXPECT_EQ(run.Run(), 0u);
    ExpectCompleteOrUntouched(run, before, true);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, DeltaArchiveFaults, ::testing::ValuesIn(kZipCalls),
                         [](const ::testing::TestParamInfo<ZipCall>& info) {
                           return std::string(ZipCallName(info.param));
                         });

}  // namespace
}  // namespace patcher::testing
