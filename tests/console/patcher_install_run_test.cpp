// The Linux program end to end: the wrapped patcher run in a game folder,
// its dialog lines, exit statuses and what it leaves on disk.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/console/patcher_fixture.h"
#include "tests/console/program_run.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_archive.h"
#include "tests/support/test_payload.h"
#include "ui/console/posix_file_system.h"

namespace patcher::testing {
namespace {

// Gives each test its own game and home folder under one temporary folder. A test has to write a
// program to program_ before it starts a run.
class PatcherInstallRun : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSmallGame(game_);
    std::filesystem::create_directories(home_);
  }

  ProgramRun Run(const std::string& input = "") {
    return PatcherRun(program_, game_, home_, temp_.path() + "/no-prefix", input);
  }

  // Must stay first: members are initialised in the order of declaration, and the three paths
  // below are built from temp_.path().
  TempFolder temp_;
  const std::string game_ = temp_.path() + "/game";
  const std::string home_ = temp_.path() + "/home";
  const std::string program_ = temp_.path() + "/patcher";
};

TEST_F(PatcherInstallRun, InstallsAndPrintsTheDialogLines) {
  WriteWrappedPatcher(program_, MakePayload(SmallPatch()));
  const ProgramResult result = RunToEnd(Run());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.Lines(), SuccessLines());
  ExpectSmallPatchInstalled(game_);
}

// Writes the small game again with a stamp that is the version 11 alone, without a line break or
// an edition word. The install must accept it and not make up a word, so the folder is checked
// against an empty one.
TEST_F(PatcherInstallRun, KeepsAnEmptyEditionWord) {
  WriteSmallGame(game_, "11");
  WriteWrappedPatcher(program_, MakePayload(SmallPatch()));
  const ProgramResult result = RunToEnd(Run());
  EXPECT_EQ(result.exit_status, 0);
  ExpectSmallPatchInstalled(game_, "");
}

struct FailureCase {
  const char* name;
  // Prepares the game folder and returns the program's payload.
  std::function<std::vector<std::uint8_t>(const std::string& game)> prepare;
  bool program_has_payload;
  std::vector<std::string> lines;
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class PatcherFailureRun : public PatcherInstallRun,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PatcherFailureRun, ReportsTheFailureAndLeavesTheFolderAsItWas) {
  const FailureCase& failure = GetParam();
  // Beside the game folder: no failure may reach it.
  WriteHostFile(temp_.path() + "/outside.txt", "not the game's");
  // Has to come before the digests are taken, since some cases write into the game folder
  // themselves: ForeignEdition replaces curver.txt and BlockedTarget adds a file. Those changes
  // belong to the starting state.
  const std::vector<std::uint8_t> payload = failure.prepare(game_);
  if (failure.program_has_payload) {
    WriteWrappedPatcher(program_, payload);
  } else {
    std::filesystem::copy_file(PatcherStub(), program_);
  }
  const auto before = FileDigests(game_);
  const ProgramResult result = RunToEnd(Run());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.Lines(), failure.lines);
  EXPECT_EQ(FileDigests(game_), before);
  // RemovalsOutside and RootedWholeFile both name this path in their patches. A file of this name
  // already on the host would fail the check too.
  EXPECT_FALSE(std::filesystem::exists("/patcher-outside.txt"));
  std::string outside;
  ASSERT_TRUE(PosixFileSystem().ReadFile(temp_.path() + "/outside.txt", 100, &outside));
  EXPECT_EQ(outside, "not the game's");
}

// Symbolic links another user placed at the temporaries' names, pointing at
// a file outside the game folder: that file keeps its bytes and the install
// succeeds.
TEST_F(PatcherInstallRun, LinksAtTemporariesAreReplacedNotFollowed) {
  WriteHostFile(temp_.path() + "/outside.txt", "another user's file");
  // Each name is that of a game file with .updtmp added, where the install puts its temporary. If
  // the program wrote through such a link, the bytes would land in outside.txt and the last check
  // would fail.
  for (const char* temporary :
       {"/readme.txt.updtmp", "/data/pack.zip.updtmp", "/curver.txt.updtmp"}) {
    std::filesystem::create_symlink(temp_.path() + "/outside.txt", game_ + temporary);
  }
  WriteWrappedPatcher(program_, MakePayload(SmallPatch()));
  const ProgramResult result = RunToEnd(Run());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.Lines(), SuccessLines());
  ExpectSmallPatchInstalled(game_);
  PosixFileSystem files;
  std::string outside;
  ASSERT_TRUE(files.ReadFile(temp_.path() + "/outside.txt", 100, &outside));
  EXPECT_EQ(outside, "another user's file");
}

std::vector<std::uint8_t> DamagedPayload(const std::string&) {
  std::vector<std::uint8_t> payload = MakePayload(SmallPatch());
  // Flips the lowest bit of the middle byte, so the length stays right and only the content is
  // wrong; in a payload of 1000 bytes that is byte 500.
  payload[payload.size() / 2] ^= 0x01;
  return payload;
}

// The small patch installs over version 11, as KeepsAnEmptyEditionWord shows, so only the word
// steam is left to cause the refusal.
std::vector<std::uint8_t> ForeignEdition(const std::string& game) {
  WriteHostFile(game + "/curver.txt", "11\r\nsteam");
  return MakePayload(SmallPatch());
}

// A target whose folder is a regular file cannot be created, whoever runs.
std::vector<std::uint8_t> BlockedTarget(const std::string& game) {
  WriteHostFile(game + "/blocker", "a file, not a folder");
  patchpack::PatchContents patch = SmallPatch();
  // Added after the small patch's own files. MsgInstalling is already out when this one fails, so
  // the unchanged digests also show that any work begun for the other files is undone.
  patch.files.push_back({"blocker\\inside.txt", "cannot be written"});
  return MakePayload(patch);
}

std::vector<std::uint8_t> NoPayload(const std::string&) { return {}; }

// A retired file beside the game folder, and one at the root of the host:
// neither is deleted, and nothing of the patch is applied.
std::vector<std::uint8_t> RemovalsOutside(const std::string& game) {
  patchpack::PatchContents patch = SmallPatch();
  // Seen from the game folder, ..\outside.txt is the file the test puts beside it, and the leading
  // backslash makes the last path a rooted one. The ordinary retired.txt comes first, and the
  // unchanged digests show that it is kept as well.
  patch.removals = {"retired.txt", "..\\outside.txt", "\\patcher-outside.txt"};
  return MakePayload(patch);
}

// A nested path damaged into a rooted one (the digest made to match): it
// would be written at the root of the host.
std::vector<std::uint8_t> RootedWholeFile(const std::string&) {
  patchpack::PatchContents patch = SmallPatch();
  // Needs at least two files in SmallPatch. The path is changed before MakePayload, so the payload
  // counts as undamaged and the path itself has to be refused: the case expects MsgUnknownError,
  // not MsgDamaged.
  patch.files[1].path = "\\patcher-outside.txt";
  return MakePayload(patch);
}

// The expected lines show how far each run gets. A damaged payload, a wrong edition and a program
// without payload stop before MsgInstalling; a write error and paths outside the folder are
// reported after it. The case name becomes part of the test name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Failures, PatcherFailureRun,
    ::testing::Values(FailureCase{"DamagedPayload",
                                  DamagedPayload,
                                  true,
                                  {Line("status", MsgUnpacking), Line("button", MsgCancel),
                                   Line("error", MsgDamaged)}},
                      FailureCase{"WrongEdition",
                                  ForeignEdition,
                                  true,
                                  {Line("status", MsgUnpacking), Line("button", MsgCancel),
                                   Line("error", MsgWrongEdition)}},
                      FailureCase{"WriteError",
                                  BlockedTarget,
                                  true,
                                  {Line("status", MsgUnpacking), Line("button", MsgCancel),
                                   Line("status", MsgInstalling), Line("error", MsgWriteError)}},
                      FailureCase{"RemovalsOutsideTheFolder",
                                  RemovalsOutside,
                                  true,
                                  {Line("status", MsgUnpacking), Line("button", MsgCancel),
                                   Line("status", MsgInstalling), Line("error", MsgUnknownError)}},
                      FailureCase{"RootedWholeFile",
                                  RootedWholeFile,
                                  true,
                                  {Line("status", MsgUnpacking), Line("button", MsgCancel),
                                   Line("status", MsgInstalling), Line("error", MsgUnknownError)}},
                      FailureCase{"ProgramWithoutPayload",
                                  NoPayload,
                                  false,
                                  {Line("status", MsgUnpacking), Line("button", MsgCancel),
                                   Line("error", MsgUnknownError)}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

struct QuestionCase {
  const char* name;
  // Full content of curver.txt: the version, a CR LF pair, then the edition word.
  const char* stamp;
  const char* answer;
  MessageId question;
  bool installs;
};

void PrintTo(const QuestionCase& question, std::ostream* out) { *out << question.name; }

class PatcherQuestionRun : public PatcherInstallRun,
                           public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(PatcherQuestionRun, AsksAndFollowsTheAnswer) {
  const QuestionCase& question = GetParam();
  WriteHostFile(game_ + "/curver.txt", question.stamp);
  WriteWrappedPatcher(program_, MakePayload(SmallPatch()));
  const auto before = FileDigests(game_);

  const ProgramResult result = RunToEnd(Run(question.answer));

  std::vector<std::string> lines = {Line("status", MsgUnpacking), Line("button", MsgCancel),
                                    Line("ask", question.question)};
  if (question.installs) {
    const std::vector<std::string> success = SuccessLines();
    // SuccessLines starts with the unpacking and button lines that are already in the list, and
    // the question comes right after them. Skipping two gives the order unpacking, button, ask,
    // then success from its third line on.
    lines.insert(lines.end(), success.begin() + 2, success.end());
    EXPECT_EQ(result.exit_status, 0);
    ExpectSmallPatchInstalled(game_);
  } else {
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(FileDigests(game_), before);
  }
  EXPECT_EQ(result.Lines(), lines);
}

// The patch brings version 12, so a stamp of 12 asks MsgAlreadyInstalled and 13 asks
// MsgNewerInstalled. The answers y, yes and YES install, with or without a CR before the line
// break; yep, n, no and the end of input all decline.
INSTANTIATE_TEST_SUITE_P(
    Answers, PatcherQuestionRun,
    ::testing::Values(
        QuestionCase{"SameVersionYes", "12\r\nonline", "y\n", MsgAlreadyInstalled, true},
        QuestionCase{"SameVersionYesInCapitals", "12\r\nonline", "YES\r\n", MsgAlreadyInstalled,
                     true},
        QuestionCase{"SameVersionNo", "12\r\nonline", "n\n", MsgAlreadyInstalled, false},
        QuestionCase{"SameVersionOtherWord", "12\r\nonline", "yep\n", MsgAlreadyInstalled, false},
        QuestionCase{"SameVersionEndOfInput", "12\r\nonline", "", MsgAlreadyInstalled, false},
        QuestionCase{"NewerVersionYes", "13\r\nonline", "yes\n", MsgNewerInstalled, true},
        QuestionCase{"NewerVersionNo", "13\r\nonline", "no\n", MsgNewerInstalled, false}),
    [](const ::testing::TestParamInfo<QuestionCase>& info) { return info.param.name; });

// An install that runs long enough for a signal to land in the middle of it:
// many whole files, each synced, and an archive of many entries to copy.
std::vector<std::uint8_t> LargeInstall(const std::string& game) {
  std::vector<ArchiveEntry> entries;
  for (int i = 0; i < 3000; ++i) {
    entries.push_back({"entry" + std::to_string(i) + ".dat", std::string(4096, 'a' + i % 26)});
  }
  WriteArchive(game + "/data/big.zip", entries, false);
  patchpack::PatchContents patch = SmallPatch();
  for (int i = 0; i < 40; ++i) {
    patch.files.push_back(
        {"large\\file" + std::to_string(i) + ".bin", std::string(256 * 1024, 'A' + i % 26)});
  }
  // No new entries and one removal, so the archive must be rebuilt without entry7.dat and the
  // other 2999 entries carried over.
  patch.archives.push_back({"data\\big.zip", {}, {"entry7.dat"}});
  return MakePayload(patch);
}

TEST_F(PatcherInstallRun, LargeInstallCompletesWithoutASignal) {
  WriteWrappedPatcher(program_, LargeInstall(game_));
  const ProgramResult result = RunToEnd(Run());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.Lines(), SuccessLines());
  const auto files = FileDigests(game_);
  EXPECT_EQ(files.count("large/file39.bin"), 1u);
  for (const auto& [path, digest] : files) {
    EXPECT_EQ(path.find(".updtmp"), std::string::npos) << path;
  }
  const std::vector<ArchiveEntry> entries = ReadArchive(game_ + "/data/big.zip");
  // 3000 entries less the removed one. Index 7 now holds entry8.dat, as the entries behind the gap
  // move up by one.
  EXPECT_EQ(entries.size(), 2999u);
  EXPECT_EQ(entries[7].first, "entry8.dat");
}

class PatcherSignalRun : public PatcherInstallRun, public ::testing::WithParamInterface<int> {};

TEST_P(PatcherSignalRun, SignalDuringTheInstallRollsBack) {
  WriteWrappedPatcher(program_, LargeInstall(game_));
  const auto before = FileDigests(game_);
  const std::string pristine = game_ + ".pristine";
  std::filesystem::copy(game_, pristine, std::filesystem::copy_options::recursive);

  // The signal is sent as soon as the install starts; on a loaded machine the
  // worker may still pass its last polling point first, and then the signal
  // must change nothing. Either outcome is checked; a few runs make sure the
  // rollback is seen.
  for (int run = 0; run < 5; ++run) {
    // A run that finished has patched the folder, so each round starts again from the untouched
    // copy, and the digests in before stay valid for it.
    std::filesystem::remove_all(game_);
    std::filesystem::copy(pristine, game_, std::filesystem::copy_options::recursive);
    RunningProgram patcher(Run());
    ASSERT_TRUE(patcher.ReadUntil(Line("status", MsgInstalling) + "\n"));
    patcher.Signal(GetParam());
    const ProgramResult result = patcher.Wait();
    if (result.exit_status == 0) {
      EXPECT_EQ(result.Lines(), SuccessLines());
      EXPECT_EQ(FileDigests(game_).count("large/file39.bin"), 1u);
      continue;
    }
    EXPECT_EQ(result.exit_status, 1);
    // A cancel is a quiet abort: no message, and the dialog ends by itself.
    const std::vector<std::string> lines = {Line("status", MsgUnpacking), Line("button", MsgCancel),
                                            Line("status", MsgInstalling)};
    EXPECT_EQ(result.Lines(), lines);
    EXPECT_EQ(FileDigests(game_), before);
    // One observed rollback is enough; only a run that finished the install leads to another
    // round.
    return;
  }
  FAIL() << "in five runs the signal never arrived before the install's last polling point";
}

INSTANTIATE_TEST_SUITE_P(CancelSignals, PatcherSignalRun, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == SIGINT ? "Interrupt" : "Terminate";
                         });

// The signal comes while the program waits for an answer, and the answer is then a yes. The run
// must go on to MsgInstalling and stop there: the cancel is remembered through the question, adds
// no error line and leaves the folder unchanged.
TEST_F(PatcherInstallRun, CancelDuringAQuestionIsHonouredAtTheFirstPollingPoint) {
  WriteHostFile(game_ + "/curver.txt", "12\r\nonline");
  WriteWrappedPatcher(program_, MakePayload(SmallPatch()));
  const auto before = FileDigests(game_);

  ProgramRun run = Run();
  // Otherwise standard input would be closed at the start, and the end of input would decline the
  // question before the signal is sent.
  run.keep_input_open = true;
  RunningProgram patcher(run);
  ASSERT_TRUE(patcher.ReadUntil(Line("ask", MsgAlreadyInstalled) + "\n"));
  patcher.Signal(SIGINT);
  // Sending a signal does not wait for its delivery. Without this step the answer could overtake
  // it and the install might finish first.
  ASSERT_TRUE(patcher.WaitUntilTaken(SIGINT));
  patcher.FinishInput("y\n");
  const ProgramResult result = patcher.Wait();

  EXPECT_EQ(result.exit_status, 1);
  const std::vector<std::string> lines = {Line("status", MsgUnpacking), Line("button", MsgCancel),
                                          Line("ask", MsgAlreadyInstalled),
                                          Line("status", MsgInstalling)};
  EXPECT_EQ(result.Lines(), lines);
  EXPECT_EQ(FileDigests(game_), before);
}

}  // namespace
}  // namespace patcher::testing

namespace patcher::testing {
namespace {

// A signal after MsgDone must change neither the exit status nor the lines; if SIGINT ended the
// program, exit_status would be -2.
TEST_F(PatcherInstallRun, CancelAfterTheLastPollingPointHasNoEffect) {
  WriteWrappedPatcher(program_, MakePayload(SmallPatch()));
  RunningProgram patcher(Run());
  ASSERT_TRUE(patcher.ReadUntil(Line("status", MsgDone) + "\n"));
  // The process may have ended by now, but it is not reaped until Wait, so its number cannot
  // belong to another process yet.
  patcher.Signal(SIGINT);
  const ProgramResult result = patcher.Wait();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.Lines(), SuccessLines());
  ExpectSmallPatchInstalled(game_);
}

}  // namespace
}  // namespace patcher::testing
