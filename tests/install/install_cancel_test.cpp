// Cancel requests: noticed only at the three polling points (before each
// whole file, before each new archive entry, before each old archive entry),
// always as a quiet abort that leaves the folder as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/folder_snapshot.h"
#include "tests/support/install_harness.h"
#include "tests/support/sample_game.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_payload.h"

namespace patcher::testing {
namespace {

const std::vector<std::string> kCancelled = {"status MsgInstalling", "end 2"};

void Cancel(InstallHarness& run) { run.flags.cancel_requested.store(true); }

FolderSnapshot Unchanged() { return DescribeFolder(); }

// The temporaries a run created: every file but the record of its folders.
int TemporariesCreated(const InstallHarness& run) {
  int created = 0;
  for (const std::string& line : run.files.log()) {
    if (line.rfind("CreateFile ", 0) == 0 && line != "CreateFile folders..updtmp") ++created;
  }
  return created;
}

// The archives the free-space check reads the directories of, before
// anything is written: one open of each.
const std::vector<std::pair<std::string, int>> kCheckedArchives = {
    {"data\\textures.zip", ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING},
    {"data\\sounds\\music.zip", ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING}};

TEST(Cancel, BeforeEachWholeFile) {
  const int files = static_cast<int>(SamplePatch().files.size());
  for (int k = 1; k <= files; ++k) {
    SCOPED_TRACE("cancel before whole file " + std::to_string(k));
    TempFolder folder;
    WriteSampleGame();
    InstallHarness run(SamplePayload());
    if (k == 1) {
      run.dialog.OnEvent([&](const std::string& line) {
        if (line == "status MsgInstalling") Cancel(run);
      });
    } else {
      run.files.OnNth(FsCall::kClose, k - 1, [&] { Cancel(run); });
    }

    EXPECT_EQ(run.Run(), 0u);

    EXPECT_EQ(run.dialog.log(), kCancelled);
    EXPECT_EQ(TemporariesCreated(run), k - 1);
    // No archive was rebuilt.
    EXPECT_EQ(run.files.zip().opened(), kCheckedArchives);
    EXPECT_EQ(FolderDifference(Unchanged(), SampleGameBefore()), "");
  }
}

TEST(Cancel, DuringThePayloadPhaseWaitsForTheQuestion) {
  for (bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "answered yes" : "answered no");
    TempFolder folder;
    WriteSampleGame();
    WriteHostFile("curver.txt", "12 online");
    InstallHarness run(SamplePayload());
    run.dialog.AnswerNext(yes);
    Cancel(run);

    EXPECT_EQ(run.Run(), 0u);

    const std::vector<std::string> expected_log =
        yes ? std::vector<std::string>{"ask MsgAlreadyInstalled", "status MsgInstalling", "end 2"}
            : std::vector<std::string>{"ask MsgAlreadyInstalled", "end 2"};
    EXPECT_EQ(run.dialog.log(), expected_log);
    EXPECT_EQ(run.files.Count(FsCall::kCreateFile), 0);
    FolderSnapshot expected = SampleGameBefore();
    expected["curver.txt"] = "12 online";
    EXPECT_EQ(FolderDifference(DescribeFolder(), expected), "");
  }
}

// Cancel requested while an archive's temporary is being created: noticed at
// its first new entry, or at its first old entry when it has no new ones.
TEST(Cancel, AtTheFirstEntryOfEachArchive) {
  const std::vector<std::string> temporaries = {"data\\textures.zip.updtmp",
                                                "data\\sounds\\music.zip.updtmp"};
  for (const std::string& temporary : temporaries) {
    SCOPED_TRACE("cancel while creating " + temporary);
    // The clean run tells which CreateFile creates this temporary.
    int create = 0;
    {
      TempFolder folder;
      WriteSampleGame();
      InstallHarness clean(SamplePayload());
      clean.Run();
      int seen = 0;
      for (const std::string& line : clean.files.log()) {
        if (line.rfind("CreateFile ", 0) != 0) continue;
        ++seen;
        if (line == "CreateFile " + temporary) create = seen;
      }
    }
    ASSERT_GT(create, 0);
    TempFolder folder;
    WriteSampleGame();
    InstallHarness run(SamplePayload());
    run.files.OnNth(FsCall::kCreateFile, create, [&] { Cancel(run); });

    EXPECT_EQ(run.Run(), 0u);

    EXPECT_EQ(run.dialog.log(), kCancelled);
    EXPECT_EQ(run.files.zip().open_streams(), 0);
    EXPECT_EQ(run.files.Count(FsCall::kCreateFile), create);
    EXPECT_EQ(FolderDifference(Unchanged(), SampleGameBefore()), "");
  }
}

// A cancel request at any moment of the archive phase, taken at each archive
// write and read in turn: before the last polling point it is a clean quiet
// abort, after it the install completes. Polling points come in the order of
// the calls, so the aborts form a prefix of the moments.
TEST(Cancel, AtAnyMomentOfTheArchivePhaseAbortsCleanlyOrCompletes) {
  int calls = 0;
  {
    TempFolder folder;
    WriteSampleGame();
    InstallHarness clean(SamplePayload());
    clean.Run();
    calls = clean.files.zip().Count(ZipCall::kRead);
  }
  ASSERT_GT(calls, 0);
  bool completed_once = false;
  int aborts = 0;
  for (int nth = 1; nth <= calls; ++nth) {
    SCOPED_TRACE("cancel at archive read " + std::to_string(nth));
    TempFolder folder;
    WriteSampleGame();
    InstallHarness run(SamplePayload());
    run.files.zip().OnNth(ZipCall::kRead, nth, [&] { Cancel(run); });

    EXPECT_EQ(run.Run(), 0u);

    EXPECT_EQ(run.files.zip().open_streams(), 0);
    if (run.dialog.log() == kCancelled) {
      EXPECT_FALSE(completed_once) << "an abort after a later moment completed";
      EXPECT_EQ(FolderDifference(Unchanged(), SampleGameBefore()), "");
      ++aborts;
    } else {
      EXPECT_EQ(run.dialog.log(), kSuccessLog);
      EXPECT_EQ(FolderDifference(DescribeFolder(), SampleGameAfter()), "");
      completed_once = true;
    }
  }
  // Reading the old archives starts before their first polling point and
  // goes on after the last one.
  EXPECT_GT(aborts, 0);
  EXPECT_TRUE(completed_once);
}

TEST(Cancel, AfterTheLastPollingPointHasNoEffect) {
  TempFolder folder;
  WriteSampleGame();
  InstallHarness run(SamplePayload());
  run.files.OnNth(FsCall::kSyncFile, 1, [&] { Cancel(run); });

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kSuccessLog);
  EXPECT_TRUE(run.flags.finished.load());
  EXPECT_EQ(FolderDifference(DescribeFolder(), SampleGameAfter()), "");
}

// Without whole files, new entries or old entries there is no polling point,
// so a request made from the start changes nothing.
TEST(Cancel, WithNothingToPollTheInstallCompletes) {
  TempFolder folder;
  WriteHostFile("curver.txt", "11 online");
  // An archive without entries. minizip cannot find an end record at offset
  // 0, so one byte of preamble (as a self-extracting stub would have) goes
  // first.
  WriteHostFile("empty.zip", std::string("\0PK\x05\x06", 5) + std::string(18, '\0'));
  patchpack::PatchContents patch;
  patch.version = 12;
  patch.archives = {{"empty.zip", {}, {"gone.txt"}}};
  InstallHarness run(MakePayload(patch));
  Cancel(run);

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kSuccessLog);
  // The rebuilt archive is the standard empty one: just the end record.
  const FolderSnapshot expected = {
      {"curver.txt", "12\r\nonline"},
      {"empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0')}};
  EXPECT_EQ(FolderDifference(SnapshotFolder(), expected), "");
}

}  // namespace
}  // namespace patcher::testing
