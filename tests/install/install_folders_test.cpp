// The folders an install makes for its files: after a failure they go again,
// the innermost first, when they are empty; a folder that was there before
// stays, and so does one that holds anything. A run after a kill knows the
// killed run's folders from their record and removes them if it fails too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/folder_snapshot.h"
#include "tests/support/install_harness.h"
#include "tests/support/sample_game.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_payload.h"

namespace patcher::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kRecord[] = "folders..updtmp";

// The sample game with an archive the patch rebuilds that is no archive: the
// install fails at it, after the whole files and their new folders
// (data\new, data\new\deep) are made.
FolderSnapshot WriteGameWithGarbageArchive() {
  WriteSampleGame();
  WriteHostFile("data/textures.zip", "not an archive");
  return DescribeFolder();
}

TEST(NewFolders, GoAfterAFailureInnermostFirst) {
  TempFolder folder;
  const FolderSnapshot before = WriteGameWithGarbageArchive();
  InstallHarness run(SamplePayload());

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kUnknownFailureLog);
  EXPECT_EQ(FolderDifference(DescribeFolder(), before), "");
  EXPECT_EQ(LinesStartingWith(run.files.log(), "RemoveFolder "),
            (std::vector<std::string>{"RemoveFolder data\\new\\deep", "RemoveFolder data\\new"}));
}

// A chain of new folders hundreds deep, made one
// in the other, then a failure: every folder of the chain goes again,
// innermost first; without the failure the file ends up at its end.
TEST(NewFolders, AChainHundredsDeepIsMadeAndGoesAgain) {
  constexpr int kDepth = 400;
  std::string chain;
  for (int i = 0; i < kDepth; ++i) chain += "d\\";
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "failing" : "installing");
    TempFolder folder;
    WriteSampleGame();
    if (fails) WriteHostFile("data/textures.zip", "not an archive");
    const FolderSnapshot before = DescribeFolder();
    patchpack::PatchContents contents = SamplePatch();
    contents.files.push_back(patchpack::WholeFile{chain + "deep.txt", "deep", nullptr});
    InstallHarness run(MakePayload(contents));

    EXPECT_EQ(run.Run(), 0u);

    // The chain's folders, outermost first, as the log names them.
    std::vector<std::string> made_expected, removed_expected;
    for (std::size_t end = 1; end < chain.size(); end += 2) {
      made_expected.push_back("MakeFolder " + chain.substr(0, end));
      removed_expected.insert(removed_expected.begin(), "RemoveFolder " + chain.substr(0, end));
    }
    // The lines of `verb` for a folder of the chain (only "d" and backslashes).
    const auto chain_lines = [&](const std::string& verb) {
      std::vector<std::string> lines;
      for (const std::string& line : LinesStartingWith(run.files.log(), verb + " d")) {
        if (line.find_first_not_of("d\\", verb.size() + 1) == std::string::npos) {
          lines.push_back(line);
        }
      }
      return lines;
    };
    EXPECT_EQ(chain_lines("MakeFolder"), made_expected);
    std::string host_chain = chain;
    for (char& c : host_chain) c = c == '\\' ? '/' : c;
    if (fails) {
      EXPECT_EQ(run.dialog.log(), kUnknownFailureLog);
      EXPECT_EQ(FolderDifference(DescribeFolder(), before), "");
      EXPECT_EQ(chain_lines("RemoveFolder"), removed_expected);
    } else {
      EXPECT_EQ(run.dialog.log(), kSuccessLog);
      EXPECT_TRUE(fs::is_regular_file(host_chain + "deep.txt"));
    }
  }
}

TEST(NewFolders, AFolderThatWasThereBeforeStaysEmptyAsItWas) {
  TempFolder folder;
  WriteGameWithGarbageArchive();
  fs::create_directories("data/new");
  const FolderSnapshot before = DescribeFolder();
  InstallHarness run(SamplePayload());

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kUnknownFailureLog);
  EXPECT_EQ(FolderDifference(DescribeFolder(), before), "");
  EXPECT_EQ(LinesStartingWith(run.files.log(), "RemoveFolder "),
            (std::vector<std::string>{"RemoveFolder data\\new\\deep"}));
}

TEST(NewFolders, AFolderThatHoldsSomethingStays) {
  TempFolder folder;
  FolderSnapshot expected = WriteGameWithGarbageArchive();
  InstallHarness run(SamplePayload());
  // Someone puts a file into the new folder while the install runs.
  run.files.OnNth(FsCall::kClose, 2, [] { WriteHostFile("data/new/mine.txt", "mine"); });

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kUnknownFailureLog);
  expected["data/new/"] = "";
  expected["data/new/mine.txt"] = "mine";
  EXPECT_EQ(FolderDifference(DescribeFolder(), expected), "");
}

TEST(NewFolders, AFailedRemovalLeavesThatFolderAndTheRestGo) {
  TempFolder folder;
  FolderSnapshot expected = WriteGameWithGarbageArchive();
  InstallHarness run(SamplePayload());
  run.files.FailNth(FsCall::kRemoveFolder, 1);

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kUnknownFailureLog);
  // data\new\deep stays, so data\new holds it and stays too; the record goes.
  expected["data/new/"] = "";
  expected["data/new/deep/"] = "";
  EXPECT_EQ(FolderDifference(DescribeFolder(), expected), "");
}

// A kill at any call of the install before the archive phase, taken as a
// snapshot of the folder at that moment: the run after it, failing at the
// garbage archive, leaves the folder exactly as it was before either run;
// one that succeeds leaves it exactly as an uninterrupted install does.
TEST(NewFolders, ARunAfterAKillKnowsTheKilledRunsFolders) {
  std::vector<std::pair<FsCall, int>> moments;
  {
    TempFolder folder;
    WriteSampleGame();
    InstallHarness clean(SamplePayload());
    ASSERT_EQ(clean.Run(), 0u);
    std::map<FsCall, int> seen;
    for (const std::string& line : clean.files.log()) {
      if (line == "CreateFile data\\textures.zip.updtmp") break;
      for (FsCall call : {FsCall::kCreateFile, FsCall::kWrite, FsCall::kClose, FsCall::kMakeFolder,
                          FsCall::kReadFile}) {
        const std::string name = FsCallName(call);
        if (line.compare(0, name.size() + 1, name + " ") == 0 || line == name) {
          moments.push_back({call, ++seen[call]});
        }
      }
    }
  }
  ASSERT_GE(moments.size(), 10u);
  for (bool rerun_fails : {true, false}) {
    for (const auto& [call, nth] : moments) {
      SCOPED_TRACE(std::string("killed at ") + FsCallName(call) + " " + std::to_string(nth) +
                   (rerun_fails ? ", the next run fails" : ", the next run succeeds"));
      TempFolder folder;
      WriteSampleGame();
      const FolderSnapshot before = DescribeFolder();
      FolderSnapshot at_kill;
      {
        InstallHarness killed(SamplePayload());
        killed.files.OnNth(call, nth, [&] { at_kill = SnapshotFolder(); });
        ASSERT_EQ(killed.Run(), 0u);
      }
      ASSERT_FALSE(at_kill.empty());
      RestoreFolder(at_kill);
      if (rerun_fails) WriteHostFile("data/textures.zip", "not an archive");

      InstallHarness rerun(SamplePayload());
      EXPECT_EQ(rerun.Run(), 0u);

      if (rerun_fails) {
        FolderSnapshot expected = before;
        expected["data/textures.zip"] = "unreadable archive";
        EXPECT_EQ(rerun.dialog.log(), kUnknownFailureLog);
        EXPECT_EQ(FolderDifference(DescribeFolder(), expected), "");
      } else {
        EXPECT_EQ(rerun.dialog.log(), kSuccessLog);
        EXPECT_EQ(FolderDifference(DescribeFolder(), SampleGameAfter()), "");
      }
    }
  }
}

// The record is read back by an elevated program and may have been written
// by anyone: a path in it that leaves the game folder is never taken for a
// folder of the install.
TEST(NewFolders, ARecordNamingFoldersOutsideTheGameFolderIsNotFollowed) {
  TempFolder outer;
  fs::create_directories("outside-empty");
  fs::create_directories("game");
  fs::current_path("game");
  FolderSnapshot expected = WriteGameWithGarbageArchive();
  WriteHostFile(kRecord, "..\\outside-empty\n\\outside-empty\nC:\\outside-empty\n");
  InstallHarness run(SamplePayload());

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kUnknownFailureLog);
  EXPECT_TRUE(fs::is_directory("../outside-empty"));
  EXPECT_EQ(FolderDifference(DescribeFolder(), expected), "");
  fs::current_path("..");
}

// A record cut short by a kill in the middle of a line names the beginning
// of a folder's name only: that part is not taken for a folder of ours.
TEST(NewFolders, ACutLineOfTheRecordIsNotTaken) {
  TempFolder folder;
  FolderSnapshot expected = WriteGameWithGarbageArchive();
  fs::create_directories("da");
  expected["da/"] = "";
  WriteHostFile(kRecord, "da");
  InstallHarness run(SamplePayload());

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kUnknownFailureLog);
  EXPECT_EQ(FolderDifference(DescribeFolder(), expected), "");
}

}  // namespace
}  // namespace patcher::testing
