// Every call the install makes, failing in turn: up to the stamp's replace
// the folder ends as it was, with no temporary left and the right box shown,
// whatever the commit had replaced by then; a failure the install does not
// examine (folder creation, removals, folder sync) changes only what that one
// call would have done.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/folder_snapshot.h"
#include "tests/support/install_harness.h"
#include "tests/support/sample_game.h"
#include "tests/support/temp_folder.h"
#include "ui/console/posix_file_system.h"

// minizip frees an entry's central header only when the entry is finished, so
// a write failure while it opens or closes an entry loses that small block.
// The leak is the library's; the sanitizer build is told to expect it here.
extern "C" const char* __lsan_default_suppressions() { return "leak:zipOpenNewFileInZip4_64\n"; }

namespace patcher::testing {
namespace {

std::vector<std::string> FailureLog(const std::string& error) {
  return {"status MsgInstalling", "error " + error, "end 2"};
}

std::string After(const std::string& line, const std::string& prefix) {
  return line.substr(prefix.size());
}

// A clean run of the sample install, for the calls it makes.
struct CleanRun {
  std::vector<std::string> log;
  std::vector<std::pair<std::string, int>> archives_opened;
  // The first opens, before anything is written: the free-space check's.
  int check_opens = 0;
  std::map<FsCall, int> counts;
  std::map<ZipCall, int> zip_counts;
};

const CleanRun& Clean() {
  static const CleanRun clean = [] {
    TempFolder folder;
    WriteSampleGame();
    InstallHarness run(SamplePayload());
    int check_opens = 0;
    run.files.zip().OnEvery(ZipCall::kOpen, [&](int) {
      if (run.files.Count(FsCall::kCreateFile) == 0) ++check_opens;
    });
    run.Run();
    CleanRun c{run.files.log(), run.files.zip().opened(), check_opens, {}, {}};
    for (FsCall call : {FsCall::kCreateFile, FsCall::kWrite, FsCall::kClose, FsCall::kReadFile,
                        FsCall::kMakeFolder, FsCall::kRemoveFile, FsCall::kSyncFile,
                        FsCall::kSyncFolders, FsCall::kPrepareToChange, FsCall::kReplaceFile,
                        FsCall::kSetAside, FsCall::kRecoverAside}) {
      c.counts[call] = run.files.Count(call);
    }
    for (ZipCall call : {ZipCall::kOpen, ZipCall::kRead, ZipCall::kWrite, ZipCall::kTell,
                         ZipCall::kSeek, ZipCall::kClose, ZipCall::kError}) {
      c.zip_counts[call] = run.files.zip().Count(call);
    }
    return c;
  }();
  return clean;
}

// The clean run's nth log line of `call`, and the file a Write or Close
// belongs to (the latest CreateFile before it).
struct CallSite {
  std::string line;
  std::string file;
};

CallSite FindCall(FsCall call, int nth) {
  const std::string name = FsCallName(call);
  std::string file;
  int seen = 0;
  for (const std::string& line : Clean().log) {
    if (line.compare(0, 11, "CreateFile ") == 0) file = After(line, "CreateFile ");
    if (line.compare(0, name.size(), name) == 0 &&
        (line.size() == name.size() || line[name.size()] == ' ') && ++seen == nth) {
      return {line, file};
    }
  }
  ADD_FAILURE() << "no call " << nth << " of " << name;
  return {};
}

struct Expected {
  std::vector<std::string> dialog;
  FolderSnapshot folder;
};

// What failing the nth `call` must lead to, judged from what that call was for.
Expected ExpectedFor(FsCall call, int nth) {
  const CallSite site = FindCall(call, nth);
  const FolderSnapshot before = SampleGameBefore();
  FolderSnapshot after = SampleGameAfter();
  const Expected write_error{FailureLog("MsgWriteError"), before};
  const Expected unknown_error{FailureLog("MsgUnknownError"), before};
  switch (call) {
    case FsCall::kCreateFile:
    case FsCall::kWrite:
    case FsCall::kClose:
    case FsCall::kSyncFile:
      // The stamp's temporary as well: the replaces before it are taken back.
      return write_error;
    case FsCall::kSetAside:
    case FsCall::kReplaceFile:
      return unknown_error;
    case FsCall::kPrepareToChange:
      // A file that cannot be replaced or removed: nothing is touched.
      return {FailureLog("MsgUnknownError"), before};
    case FsCall::kReadFile:
      // An unreadable folder record is none; an unreadable stamp reads as
      // no stamp: the edition word is lost.
      if (site.line == "ReadFile curver.txt") after["curver.txt"] = "12\r\n";
      return {kSuccessLog, after};
    case FsCall::kMakeFolder: {
      std::string host = After(site.line, "MakeFolder ");
      for (char& c : host) c = c == '\\' ? '/' : c;
      return before.count(host + "/") ? Expected{kSuccessLog, after} : write_error;
    }
    case FsCall::kRemoveFile: {
      const std::string path = After(site.line, "RemoveFile ");
      const std::string aside = ".updold";
      if (path.size() > aside.size() &&
          path.compare(path.size() - aside.size(), aside.size(), aside) == 0) {
        // An old file set aside stays when it cannot be removed; the next
        // run removes it.
        static const FolderSnapshot raw_before = [] {
          TempFolder folder;
          WriteSampleGame();
          return SnapshotFolder();
        }();
        const std::string target = HostPath(path.substr(0, path.size() - aside.size()));
        after[target + aside] = raw_before.at(target);
      } else if (before.count(path) != 0) {
        after[path] = before.at(path);
      }
      // The record of the folders made stays, harmless: they hold files.
      if (path == "folders..updtmp") after[path] = "data\\new\ndata\\new\\deep\n";
      return {kSuccessLog, after};
    }
    default:
      return {kSuccessLog, after};
  }
}

class SeamFaults : public ::testing::TestWithParam<FsCall> {};

TEST_P(SeamFaults, EachCallFailingInTurn) {
  const FsCall call = GetParam();
  const int count = Clean().counts.at(call);
  ASSERT_GT(count, 0);
  for (int nth = 1; nth <= count; ++nth) {
    const Expected expected = ExpectedFor(call, nth);
    SCOPED_TRACE(FindCall(call, nth).line + " (call " + std::to_string(nth) + ") fails");
    TempFolder folder;
    WriteSampleGame();
    InstallHarness run(SamplePayload());
    run.files.FailNth(call, nth);

    EXPECT_EQ(run.Run(), 0u);

    EXPECT_EQ(run.dialog.log(), expected.dialog);
    EXPECT_EQ(FolderDifference(DescribeFolder(), expected.folder), "");
    EXPECT_EQ(run.files.zip().open_streams(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, SeamFaults,
                         ::testing::Values(FsCall::kCreateFile, FsCall::kWrite, FsCall::kClose,
                                           FsCall::kReadFile, FsCall::kMakeFolder,
                                           FsCall::kRemoveFile, FsCall::kSyncFile,
                                           FsCall::kSyncFolders, FsCall::kPrepareToChange,
                                           FsCall::kReplaceFile, FsCall::kSetAside,
                                           FsCall::kRecoverAside),
                         [](const ::testing::TestParamInfo<FsCall>& info) {
                           return std::string(FsCallName(info.param));
                         });

// Archive calls: opening the old archive is an unknown failure, creating the
// temporary a write error; any other failing call either ends in one box
// with the folder as it was, or, where the rebuild can do without the call,
// in a complete and correct install. A corrupt archive is never committed.
class ArchiveFaults : public ::testing::TestWithParam<ZipCall> {};

TEST_P(ArchiveFaults, EachCallFailingInTurn) {
  const ZipCall call = GetParam();
  const int count = Clean().zip_counts.at(call);
  for (int nth = 1; nth <= count; ++nth) {
    SCOPED_TRACE(std::string(ZipCallName(call)) + " " + std::to_string(nth) + " fails");
    TempFolder folder;
    WriteSampleGame();
    InstallHarness run(SamplePayload());
    run.files.zip().FailNth(call, nth);

    EXPECT_EQ(run.Run(), 0u);

    const std::vector<std::string>& log = run.dialog.log();
    const FolderSnapshot now = DescribeFolder();
    EXPECT_EQ(run.files.zip().open_streams(), 0);
    ASSERT_GT(Clean().check_opens, 0);
    if (call == ZipCall::kOpen && nth <= Clean().check_opens) {
      // The free-space check counts that archive's kept entries as none.
      EXPECT_EQ(log, kSuccessLog);
      EXPECT_EQ(FolderDifference(now, SampleGameAfter()), "");
    } else if (call == ZipCall::kOpen) {
      const std::string& name = Clean().archives_opened.at(nth - 1).first;
      const bool temporary = name.size() > 7 && name.compare(name.size() - 7, 7, ".updtmp") == 0;
      EXPECT_EQ(log, FailureLog(temporary ? "MsgWriteError" : "MsgUnknownError"));
      EXPECT_EQ(FolderDifference(now, SampleGameBefore()), "");
    } else if (log == kSuccessLog) {
      EXPECT_EQ(FolderDifference(now, SampleGameAfter()), "");
    } else {
      EXPECT_TRUE(log == FailureLog("MsgWriteError") || log == FailureLog("MsgUnknownError"))
          << ::testing::PrintToString(log);
      EXPECT_EQ(FolderDifference(now, SampleGameBefore()), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, ArchiveFaults,
                         ::testing::Values(ZipCall::kOpen, ZipCall::kRead, ZipCall::kWrite,
                                           ZipCall::kTell, ZipCall::kSeek, ZipCall::kClose,
                                           ZipCall::kError),
                         [](const ::testing::TestParamInfo<ZipCall>& info) {
                           return std::string(ZipCallName(info.param));
                         });

}  // namespace
}  // namespace patcher::testing
