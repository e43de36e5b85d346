// The version stamp through the whole worker: what "curver.txt" holds before,
// how the user answers, what is shown and what the file holds afterwards.
#include "install/version_stamp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/folder_snapshot.h"
#include "tests/support/install_harness.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_payload.h"

namespace patcher::testing {
namespace {

// One row of the table: the folder's stamp beforehand, the patch's version, the queued replies,
// and the dialog log and stamp file expected after the run. A stamp of "" is a different case from
// nullopt, since it creates an empty file, although both end up read as version 0 without an
// edition.
struct StampCase {
  const char* name;
  std::optional<std::string> stamp;  // nullopt: no "curver.txt"
  std::int32_t patch_version;
  // Replies are queued before the run and used as questions come up. A row may queue a reply that
  // its log shows no question for: "12abc" against patch 12 queues a yes, yet expects the edition
  // error alone, which shows that the edition is checked before the versions are compared.
  std::vector<bool> answers;
  std::vector<std::string> log;            // every dialog call
  std::optional<std::string> stamp_after;  // nullopt: no file
};

// Takes the first list by value, so it can be extended and returned without changing the caller's.
// Rows use it to put a question in front of the shared success log.
std::vector<std::string> Then(std::vector<std::string> first,
                              const std::vector<std::string>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

// GoogleTest finds this by argument-dependent lookup and shows a row by its name, where it would
// otherwise dump the struct's raw bytes.
void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }

class VersionStampCases : public ::testing::TestWithParam<StampCase> {};

TEST_P(VersionStampCases, ShowsAndWritesWhatTheStampCalls) {
  const StampCase& c = GetParam();
  TempFolder folder;
  if (c.stamp) WriteHostFile("curver.txt", *c.stamp);
  // The patch has a version and no records, so the stamp is the one thing in the folder that the
  // run is expected to change.
  patchpack::PatchContents patch;
  patch.version = c.patch_version;
  InstallHarness run(MakePayload(patch));
  for (bool yes : c.answers) run.dialog.AnswerNext(yes);

  // Aborted and refused runs are expected to return 0 as well. Their outcome shows in the dialog
  // log, as "end 2".
  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), c.log);
  const FolderSnapshot after = SnapshotFolder();
  if (c.stamp_after) {
    // This has to be an ASSERT: at() on the next line throws when the file is absent.
    ASSERT_EQ(after.count("curver.txt"), 1u);
    EXPECT_EQ(after.at("curver.txt"), *c.stamp_after);
  } else {
    EXPECT_EQ(after.count("curver.txt"), 0u);
  }
  // The finished flag must be set exactly when the log's last call is the close button. Logs
  // ending in "end 2" therefore require it to be false. Each row needs a log with at least one
  // line, because back() on an empty vector is undefined.
  EXPECT_EQ(run.flags.finished.load(), c.log.back() == "button MsgClose");
}

const std::vector<std::string> kAbort = {"end 2"};
const std::vector<std::string> kWrongEdition = {"error MsgWrongEdition", "end 2"};

// Rows are built during static initialization, so kWrongEdition has to stand above them. A missing
// stamp counts as version 0: patch 12 asks nothing, patch 0 is "already installed" and patch -3
// finds a newer one. When the number cannot be read, the word after it is dropped too: "2147483648
// retail" is one above the int32 limit, so it raises no edition error and becomes "12\r\n". In the
// last row, 9 characters plus kVersionStampMaxSize spaces exceed the limit by 9, and the edition
// is lost in the same way.
INSTANTIATE_TEST_SUITE_P(
    Stamps, VersionStampCases,
    ::testing::Values(
        StampCase{"NoFileOlderPatchAsksNothing", std::nullopt, 12, {}, kSuccessLog, "12\r\n"},
        StampCase{"NoFilePatchZeroIsAlreadyInstalled",
                  std::nullopt,
                  0,
                  {true},
                  Then({"ask MsgAlreadyInstalled"}, kSuccessLog),
                  "0\r\n"},
        StampCase{"NoFileNegativePatchIsOlder",
                  std::nullopt,
                  -3,
                  {true},
                  Then({"ask MsgNewerInstalled"}, kSuccessLog),
                  "-3\r\n"},
        StampCase{"OnlineEdition", "11\r\nonline", 12, {}, kSuccessLog, "12\r\nonline"},
        StampCase{"NoEditionWord", "11", 12, {}, kSuccessLog, "12\r\n"},
        StampCase{"WordGluedToNumber", "11online", 12, {}, kSuccessLog, "12\r\nonline"},
        StampCase{"SpaceBetween", "  \t11 online\n", 12, {}, kSuccessLog, "12\r\nonline"},
        StampCase{"OnlyTheWordReadsAsZeroAndDropsIt", "online", 12, {}, kSuccessLog, "12\r\n"},
        StampCase{"TokensAfterTheWordIgnored",
                  "11 online extra words",
                  12,
                  {},
                  kSuccessLog,
                  "12\r\nonline"},
        StampCase{"ExplicitPlusSign", "+11 online", 12, {}, kSuccessLog, "12\r\nonline"},
        StampCase{"LoneSignReadsNothing", "- 11 retail", 12, {}, kSuccessLog, "12\r\n"},
        StampCase{"BeyondInt32ReadsAsZero", "2147483648 retail", 12, {}, kSuccessLog, "12\r\n"},
        StampCase{"BelowInt32ReadsAsZero", "-2147483649 retail", 12, {}, kSuccessLog, "12\r\n"},
        StampCase{"LargestInt32IsNewer",
                  "2147483647 online",
                  12,
                  {true},
                  Then({"ask MsgNewerInstalled"}, kSuccessLog),
                  "12\r\nonline"},
        StampCase{"SmallestInt32", "-2147483648", 12, {}, kSuccessLog, "12\r\n"},
        StampCase{"NegativeInstalledAsksNothing", "-5 online", 12, {}, kSuccessLog, "12\r\nonline"},
        StampCase{"EmptyFile", "", 12, {}, kSuccessLog, "12\r\n"},
        StampCase{"WrongWord", "11 retail", 12, {}, kWrongEdition, "11 retail"},
        StampCase{"GluedWrongWord", "12abc", 12, {true}, kWrongEdition, "12abc"},
        StampCase{"CapitalisedWord", "11 Online", 12, {}, kWrongEdition, "11 Online"},
        StampCase{"LongerWord", "11 onlinex", 12, {}, kWrongEdition, "11 onlinex"},
        StampCase{
            "WrongEditionBeatsEqualVersions", "12 retail", 12, {true}, kWrongEdition, "12 retail"},
        StampCase{"SameVersionYesReinstalls",
                  "12\r\nonline",
                  12,
                  {true},
                  Then({"ask MsgAlreadyInstalled"}, kSuccessLog),
                  "12\r\nonline"},
        StampCase{"SameVersionNoAborts",
                  "12\r\nonline",
                  12,
                  {false},
                  {"ask MsgAlreadyInstalled", "end 2"},
                  "12\r\nonline"},
        StampCase{"NewerYesWritesTheLowerNumber",
                  "13\r\nonline",
                  12,
                  {true},
                  Then({"ask MsgNewerInstalled"}, kSuccessLog),
                  "12\r\nonline"},
        StampCase{"NewerNoAborts",
                  "13\r\nonline",
                  12,
                  {false},
                  {"ask MsgNewerInstalled", "end 2"},
                  "13\r\nonline"},
        StampCase{"NegativePatchVersionWritten", "-7", -5, {}, kSuccessLog, "-5\r\n"},
        StampCase{"OversizedStampReadsAsMissing",
                  "11 online" + std::string(kVersionStampMaxSize, ' '),
                  12,
                  {},
                  kSuccessLog,
                  "12\r\n"}),
    [](const ::testing::TestParamInfo<StampCase>& info) { return std::string(info.param.name); });

// Whatever step of the stamp write fails, the old stamp stays whole, no
// temporary is left, and the install is not reported as a success: the
// write error for what a full disk fails, the unknown error for a stamp that
// cannot be replaced (held by another program).
struct FailedStampStep {
  // The file-system call that is made to fail. Its name also becomes the test's name.
  FsCall call;
  // The message name expected after "error " in the dialog log.
  const char* box;
};

class FailedStampWriteStep : public ::testing::TestWithParam<FailedStampStep> {};

// The stamp is the commit's last replace: when it cannot be written or put in
// place, the files replaced before it are taken back too.
TEST_P(FailedStampWriteStep, TakesBackTheWholeInstall) {
  TempFolder folder;
  WriteHostFile("curver.txt", "11 online");
  patchpack::PatchContents patch;
  patch.version = 12;
  // Puts one file ahead of the stamp, so there is work to undo. In the kReplaceFile row new.txt is
  // already in place when the stamp's own replace, the second, fails.
  patch.files.push_back({"new.txt", "new bytes"});
  InstallHarness run(MakePayload(patch));
  run.files.FailNth(GetParam().call, 2);  // the second file written is the stamp

  EXPECT_EQ(run.Run(), 0u);  // the worker's own result; the dialog ends with 2

  EXPECT_EQ(run.dialog.log(),
            (std::vector<std::string>{"status MsgInstalling",
                                      std::string("error ") + GetParam().box, "end 2"}));
  // Comparing the whole folder covers three things at once: the old stamp is unchanged, new.txt is
  // gone again, and no temporary is left beside them.
  EXPECT_EQ(SnapshotFolder(), (FolderSnapshot{{"curver.txt", "11 online"}}));
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedStampWriteStep,
                         ::testing::Values(FailedStampStep{FsCall::kCreateFile, "MsgWriteError"},
                                           FailedStampStep{FsCall::kWrite, "MsgWriteError"},
                                           FailedStampStep{FsCall::kClose, "MsgWriteError"},
                                           FailedStampStep{FsCall::kSyncFile, "MsgWriteError"},
                                           FailedStampStep{FsCall::kReplaceFile,
                                                           "MsgUnknownError"}),
                         [](const ::testing::TestParamInfo<FailedStampStep>& info) {
                           // GoogleTest requires unique test names within a suite, so a second row
                           // for the same call would need a different naming scheme.
                           return std::string(FsCallName(info.param.call));
                         });

TEST(VersionStamp, ARunAfterAFailedStampWriteCompletesTheInstall) {
  TempFolder folder;
  WriteHostFile("curver.txt", "11\r\nonline");
  patchpack::PatchContents patch;
  patch.version = 12;
  patch.files.push_back({"new.txt", "new bytes"});
  {
    // The inner block destroys the first harness before the second one starts on the same folder,
    // so all that carries over is what the failed run left on disk.
    InstallHarness failed(MakePayload(patch));
    // Replace 1 puts new.txt in place and replace 2 is the stamp's, so this run fails at its last
    // step.
    failed.files.FailNth(FsCall::kReplaceFile, 2);
    failed.Run();
    ASSERT_EQ(failed.dialog.log(), kUnknownFailureLog);
  }
  InstallHarness again(MakePayload(patch));
  EXPECT_EQ(again.Run(), 0u);
  EXPECT_EQ(again.dialog.log(), kSuccessLog);  // no question: the stamp still says 11
  EXPECT_EQ(SnapshotFolder(),
            (FolderSnapshot{{"curver.txt", "12\r\nonline"}, {"new.txt", "new bytes"}}));
}

// No crash is staged. The folder is captured in the middle of the write, which is the state a
// crash at that point would leave, and then the run goes on to finish normally.
TEST(VersionStamp, CrashWhileWritingLeavesTheOldStampWhole) {
  TempFolder folder;
  WriteHostFile("curver.txt", "11\r\nonline");
  patchpack::PatchContents patch;
  patch.version = 12;
  InstallHarness run(MakePayload(patch));
  FolderSnapshot on_disk;
  // The patch has no files, so the first write is the stamp's. The hook sees the folder before the
  // bytes arrive, which is why the temporary is expected to be empty. The lambda holds on_disk by
  // reference, so that variable has to outlive Run().
  run.files.OnNth(FsCall::kWrite, 1, [&] { on_disk = SnapshotFolder(); });

  EXPECT_EQ(run.Run(), 0u);

  // At the moment of the write the new stamp's file exists, empty, beside
  // the old one, which is untouched.
  EXPECT_EQ(on_disk, (FolderSnapshot{{"curver.txt", "11\r\nonline"}, {"curver.txt.updtmp", ""}}));
  EXPECT_EQ(SnapshotFolder(), (FolderSnapshot{{"curver.txt", "12\r\nonline"}}));
}

TEST(VersionStamp, ParsedWordKeepsEveryNonSpaceByte) {
  // The length is passed because the text contains a zero byte, at which a plain C string would
  // end. The 12 bytes are 7, 0x01, 0xFF, z, 0, y, a space, a vertical tab and "next". The number
  // ends at 0x01, the first byte that is not a digit, and the word runs to the space, giving 5
  // bytes; "next" is ignored.
  const std::string text("7\x01\xFFz\0y \vnext", 12);
  const VersionStamp stamp = ParseVersionStamp(text);
  EXPECT_EQ(stamp.installed_version, 7);
  EXPECT_EQ(stamp.edition, std::string("\x01\xFFz\0y", 5));
}

}  // namespace
}  // namespace patcher::testing
