// The command line of `patchpack check`: what it takes (a bare payload or a
// wrapped program), what it cannot read (exit 2, nothing on standard
// output) and what --strict does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/console/patcher_fixture.h"
#include "tests/console/program_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_archive.h"
#include "tests/support/test_payload.h"

namespace patcher::testing {
namespace {

// Runs the built program as a child process and holds its exit status and lines against fixed
// text. A test lays out files in the fixture's temporary folder, in most cases a payload made from
// SmallPatch() beside the small game SetUp writes, then calls Check with the paths. Status 0
// stands for a patch that would install, 1 for one that would not or that --strict turns down, and
// 2 for input that could not be read. Files have to be complete before Check, since the child
// reads them from disk.
ProgramResult Check(const std::vector<std::string>& args, bool with_errors = false) {
  ProgramRun run;
  run.program = PATCHPACK_PROGRAM;
  run.args = {"check"};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.folder = ".";
  run.env = {"PATH=/usr/bin:/bin"};
  run.capture_errors = with_errors;
  return RunToEnd(run);
}

class CheckCommand : public ::testing::Test {
 protected:
  void SetUp() override { WriteSmallGame(game_); }

  void WritePayload(const std::vector<std::uint8_t>& payload) {
    // Building the string from the iterator pair keeps zero bytes in the payload; going through a
    // C string would cut it at the first one.
    WriteHostFile(payload_, std::string(payload.begin(), payload.end()));
  }

  // Has to stay above game_ and payload_: members are initialised in declaration order, and both
  // paths are built from temp_.path().
  TempFolder temp_;
  const std::string game_ = temp_.path() + "/game";
  const std::string payload_ = temp_.path() + "/patch.payload";
};

TEST_F(CheckCommand, TakesABarePayload) {
  WritePayload(MakePayload(SmallPatch()));
  const ProgramResult result = Check({payload_, game_});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  ASSERT_FALSE(result.Lines().empty());
  EXPECT_EQ(result.Lines().front(), "payload: " + payload_ + " (payload), version 12");
}

// The patcher itself fails with its unknown-error box then.
TEST_F(CheckCommand, AProgramWithoutAPayloadWouldNotInstall) {
  // The stub stands where other tests pass payload_, so check has to tell a program from a bare
  // payload by itself.
  const ProgramResult result = Check({PatcherStub(), game_});
  EXPECT_EQ(result.exit_status, 1) << result.output;
  const std::vector<std::string> lines = result.Lines();
  ASSERT_EQ(lines.size(), 4u) << result.output;
  EXPECT_EQ(lines[0], "payload: " + PatcherStub() + " (linux program)");
  EXPECT_NE(lines[1].find("problem: the patcher refuses the payload: "), std::string::npos);
  EXPECT_NE(lines[1].find("GFPATCH1"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], Line("error", MsgUnknownError));
  EXPECT_EQ(lines[3], "result: the patch would not install");
}

TEST_F(CheckCommand, StrictCountsWarnings) {
  // Replaces the archive SetUp wrote. The patch drops gone.txt, so its absence gives the one
  // warning.
  WriteArchive(game_ + "/data/pack.zip", {{"keep.txt", "kept"}});  // lacks gone.txt
  WritePayload(MakePayload(SmallPatch()));
  EXPECT_EQ(Check({payload_, game_}).exit_status, 0);
  const ProgramResult strict = Check({payload_, game_, "--strict"});
  EXPECT_EQ(strict.exit_status, 1);
  EXPECT_EQ(strict.Lines().back(),
            "result: the patch would install, but --strict counts its 1 warning as problems");
}

// Many entries of one kind make one line for the archive; --verbose gives
// each its own.
TEST_F(CheckCommand, VerboseNamesEachEntry) {
  patchpack::PatchContents patch = SmallPatch();
  // Four names to drop, of which the archive below holds just gone.txt: three warnings, joined in
  // one line in the brief run and separate with --verbose.
  patch.archives[0].excluded_names = {"gone.txt", "lost-1.txt", "lost-2.txt", "lost-3.txt"};
  WritePayload(MakePayload(patch));
  // A.TXT and B.TXT are kept and have capitals, which gives the two renaming notes; gone.txt is
  // dropped and gets none.
  WriteArchive(game_ + "/data/pack.zip", {{"A.TXT", "a"}, {"B.TXT", "b"}, {"gone.txt", "g"}});
  const auto count = [](const ProgramResult& result, const std::string& piece) {
    int lines = 0;
    for (const std::string& line : result.Lines()) lines += line.find(piece) != std::string::npos;
    return lines;
  };
  const ProgramResult brief = Check({payload_, game_});
  EXPECT_EQ(count(brief,
                  "warning: data\\pack.zip: 3 entries the patch drops are not in the "
                  "archive ('lost-1.txt', 'lost-2.txt', ...; --verbose lists them)"),
            1)
      << brief.output;
  EXPECT_EQ(count(brief, "note: data\\pack.zip: 2 kept entries get their names in lower case"), 1)
      << brief.output;
  const ProgramResult verbose = Check({payload_, game_, "--verbose"});
  // The singular "is not" matches the lines for single entries; the brief summary says "are not".
  EXPECT_EQ(count(verbose, " the patch drops is not in the archive"), 3) << verbose.output;
  EXPECT_EQ(count(verbose, "note: data\\pack.zip: kept entry "), 2) << verbose.output;
  EXPECT_EQ(brief.exit_status, 0);
  EXPECT_EQ(verbose.exit_status, 0);
}

TEST_F(CheckCommand, InputItCannotReadIsStatusTwo) {
  WritePayload(MakePayload(SmallPatch()));
  WriteHostFile(temp_.path() + "/a-file", "not a folder");
  struct Unreadable {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Unreadable> cases = {
      {{temp_.path() + "/none.payload", game_}, "cannot read '" + temp_.path() + "/none.payload'"},
      {{payload_, temp_.path() + "/none"}, temp_.path() + "/none: does not exist"},
      {{payload_, temp_.path() + "/a-file"}, temp_.path() + "/a-file: is not a folder"},
  };
  for (const Unreadable& c : cases) {
    // Two runs are needed: this one leaves standard error out to show that standard output is
    // empty, the next takes it in to find the message.
    const ProgramResult out_only = Check(c.args);
    EXPECT_EQ(out_only.exit_status, 2) << c.message;
    EXPECT_EQ(out_only.output, "") << c.message;
    const ProgramResult both = Check(c.args, true);
    EXPECT_NE(both.output.find("patchpack check: " + c.message), std::string::npos) << both.output;
  }
}

}  // namespace
}  // namespace patcher::testing
