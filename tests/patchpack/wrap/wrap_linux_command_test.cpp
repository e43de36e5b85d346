// The built `patchpack wrap --target linux`, run as a user would, on the
// built patcher: the program it writes installs, wrapping again replaces the
// payload, and bad input is refused without writing anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "tests/console/patcher_fixture.h"
#include "tests/console/program_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_messages.h"
#include "tests/support/test_payload.h"
#include "tools/patchpack/wrap/program_file.h"
#include "tools/patchpack/writer/sha1_digest.h"
#include "ui/text_encoding.h"

namespace patcher::testing {
namespace {

namespace fs = std::filesystem;

// Starts the built patchpack as a child process and judges it by its exit status, its output and
// the file it leaves. A test writes a payload, calls Wrap and, where that should succeed, usually
// runs the new program through Install on a small game to see that it finds its payload. The tests
// of refused input check that out_ does not exist. WrapUsage builds on the same fixture to run a
// table of command lines. The paths lie in temp_, and gtest makes a new fixture for each test, so
// no test sees another's files.
class WrapLinux : public ::testing::Test {
 protected:
  void WritePayload(const std::string& path, const std::vector<std::uint8_t>& payload) {
    patchpack::WriteProgramFile(path, payload, false);
  }

  ProgramResult Wrap(const std::vector<std::string>& args) {
    ProgramRun run;
    run.program = PATCHPACK_PATH;
    run.folder = temp_.path();
    run.env = {"PATH=/usr/bin:/bin"};
    // The refusal tests search the output for error texts, so standard error has to be captured
    // with it.
    run.capture_errors = true;
    run.args = {"wrap"};
    // The subcommand stays first; the arguments of the test follow in their order.
    run.args.insert(run.args.end(), args.begin(), args.end());
    return RunToEnd(run);
  }

  ProgramResult Install(const std::string& program) {
    return RunToEnd(PatcherRun(program, game_, temp_.path(), temp_.path() + "/no-prefix"));
  }

  // Declared first because the paths below are built from it during initialisation.
  TempFolder temp_;
  const std::string game_ = temp_.path() + "/game";
  const std::string payload_ = temp_.path() + "/patch.payload";
  const std::string out_ = temp_.path() + "/patcher";
};

TEST_F(WrapLinux, WrittenProgramIsExecutableAndInstalls) {
  WriteSmallGame(game_);
  WritePayload(payload_, MakePayload(SmallPatch()));
  const ProgramResult wrap =
      Wrap({payload_, "--target", "linux", "-o", out_, "--stub", PatcherStub()});
  ASSERT_EQ(wrap.exit_status, 0) << wrap.output;
  // What it used and made, nothing else (standard error included).
  const std::vector<std::uint8_t> payload = MakePayload(SmallPatch());
  const std::uint32_t container = payload[6] | payload[7] << 8 | payload[8] << 16 |
                                  static_cast<std::uint32_t>(payload[9]) << 24;
  // Compares the whole list, so an extra line, such as a stray warning, fails as well as a wrong
  // one.
  EXPECT_EQ(wrap.Lines(),
            (std::vector<std::string>{
                "stub: " + PatcherStub() + " (" + std::to_string(fs::file_size(PatcherStub())) +
                    " bytes)",
                "program: " + out_ + " (linux, " + std::to_string(fs::file_size(out_)) + " bytes)",
                "payload: " + payload_ + " (" + std::to_string(payload.size()) + " bytes)",
                "sha1: " + patchpack::HexOf(patchpack::Sha1Of(payload.data(), payload.size())),
                "container: " + std::to_string(container) + " bytes"}));
  // The program is the stub, the payload and 16 more bytes: a stub of 1,000,000 bytes and a
  // payload of 500 make 1,000,516.
  EXPECT_EQ(fs::file_size(out_), fs::file_size(PatcherStub()) + payload.size() + 16);
  struct stat info;
  ASSERT_EQ(::stat(out_.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions alone.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  const ProgramResult result = Install(out_);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.Lines(), SuccessLines());
  ExpectSmallPatchInstalled(game_);
}

TEST_F(WrapLinux, DefaultStubIsThePatcherBesidePatchpack) {
  WriteSmallGame(game_);
  WritePayload(payload_, MakePayload(SmallPatch()));
  // The premise of the test: without --stub, wrap looks beside itself. If the build put the two
  // programs in different folders, the failure shows here and not as a puzzling error from wrap.
  ASSERT_EQ(fs::path(PATCHPACK_PATH).parent_path(), fs::path(PatcherStub()).parent_path());
  ASSERT_EQ(Wrap({payload_, "--target", "linux", "-o", out_}).exit_status, 0);
  EXPECT_EQ(Install(out_).exit_status, 0);
  ExpectSmallPatchInstalled(game_);
}

TEST_F(WrapLinux, WrappingAWrappedProgramReplacesItsPayload) {
  WriteSmallGame(game_);
  patchpack::PatchContents other = SmallPatch();
  // Marks the first payload, so that an install that still used it could be told from one with the
  // second.
  other.version = 99;
  WritePayload(payload_, MakePayload(other));
  ASSERT_EQ(Wrap({payload_, "--target", "linux", "-o", out_, "--stub", PatcherStub()}).exit_status,
            0);

  const std::vector<std::uint8_t> payload = MakePayload(SmallPatch());
  // Overwrites the first payload file, which is no longer needed: the program at out_ carries its
  // own copy.
  WritePayload(payload_, payload);
  const std::string again = temp_.path() + "/again";
  ASSERT_EQ(Wrap({payload_, "--target", "linux", "-o", again, "--stub", out_}).exit_status, 0);

  // Counted from the bare stub, not from out_, so the old payload and its 16 bytes must both be
  // gone.
  EXPECT_EQ(fs::file_size(again), fs::file_size(PatcherStub()) + payload.size() + 16);
  EXPECT_EQ(Install(again).exit_status, 0);
  ExpectSmallPatchInstalled(game_);  // version 12, not 99
}

TEST_F(WrapLinux, OutputMayBeTheStubItself) {
  WriteSmallGame(game_);
  // Works on a copy, because the run overwrites its own stub and the built patcher is needed by
  // other tests. Wrapping must not empty the output before it has read the stub from the same
  // path.
  fs::copy_file(PatcherStub(), out_);
  WritePayload(payload_, MakePayload(SmallPatch()));
  ASSERT_EQ(Wrap({payload_, "--target", "linux", "-o", out_, "--stub", out_}).exit_status, 0);
  EXPECT_EQ(Install(out_).exit_status, 0);
  ExpectSmallPatchInstalled(game_);
}

TEST_F(WrapLinux, DamagedPayloadIsRefused) {
  std::vector<std::uint8_t> payload = MakePayload(SmallPatch());
  // An XOR with a nonzero mask is sure to change the byte, and the payload is not signed again.
  payload[payload.size() / 2] ^= 0x20;
  WritePayload(payload_, payload);
  const ProgramResult wrap =
      Wrap({payload_, "--target", "linux", "-o", out_, "--stub", PatcherStub()});
  EXPECT_EQ(wrap.exit_status, 1);
  // The message text is UTF-16 and the output of the program UTF-8, so it is converted before the
  // search.
  EXPECT_NE(wrap.output.find(Utf16ToUtf8(TestMessages().Text(MsgDamaged))), std::string::npos)
      << wrap.output;
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(WrapLinux, TruncatedPayloadIsRefused) {
  std::vector<std::uint8_t> payload = MakePayload(SmallPatch());
  // Ten bytes end inside the 14-byte header, before any stream or trailer.
  payload.resize(10);
  WritePayload(payload_, payload);
  EXPECT_EQ(Wrap({payload_, "--target", "linux", "-o", out_, "--stub", PatcherStub()}).exit_status,
            1);
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(WrapLinux, StubThatIsNoExecutableIsRefused) {
  WritePayload(payload_, MakePayload(SmallPatch()));
  // The payload is sound here, so only the stub can be the reason for the refusal.
  WriteHostFile(temp_.path() + "/not-a-program", "MZ this is a Windows program");
  const ProgramResult wrap =
      Wrap({payload_, "--target", "linux", "-o", out_, "--stub", temp_.path() + "/not-a-program"});
  EXPECT_EQ(wrap.exit_status, 1);
  EXPECT_NE(wrap.output.find("not a Linux executable"), std::string::npos) << wrap.output;
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(WrapLinux, MissingStubIsReported) {
  WritePayload(payload_, MakePayload(SmallPatch()));
  const ProgramResult wrap =
      Wrap({payload_, "--target", "linux", "-o", out_, "--stub", temp_.path() + "/no-such-stub"});
  EXPECT_EQ(wrap.exit_status, 1);
  // Looks for the file name alone, which leaves the wording of the error free.
  EXPECT_NE(wrap.output.find("no-such-stub"), std::string::npos) << wrap.output;
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(WrapLinux, WindowsTargetRefusesALinuxStub) {
  WritePayload(payload_, MakePayload(SmallPatch()));
  for (const char* target : {"win32", "win64"}) {
    const ProgramResult wrap =
        Wrap({payload_, "--target", target, "-o", out_, "--stub", PatcherStub()});
    EXPECT_EQ(wrap.exit_status, 1) << target;
    EXPECT_NE(wrap.output.find("patchpack wrap: "), std::string::npos) << wrap.output;
    // Checked in each round, so a file written for win32 is not blamed on win64.
    EXPECT_FALSE(fs::exists(out_));
  }
}

// The built patcher.exe files of the Windows presets (scripts/test-all.sh
// builds them before the tests).
TEST_F(WrapLinux, WindowsTargetRefusesAStubBuiltForTheOtherOne) {
  WritePayload(payload_, MakePayload(SmallPatch()));
  const std::pair<const char*, const char*> targets[] = {{"win32", "win64"}, {"win64", "win32"}};
  for (const auto& [target, other] : targets) {
    const std::string stub = std::string(PATCHER_SOURCE_DIR) + "/build/" + other + "/patcher.exe";
    // GTEST_SKIP leaves the whole test, so a missing stub in the first round also skips the
    // second.
    if (!fs::exists(stub)) GTEST_SKIP() << stub << " is not built";
    const ProgramResult refused = Wrap({payload_, "--target", target, "-o", out_, "--stub", stub});
    EXPECT_EQ(refused.exit_status, 1) << target;
    EXPECT_NE(refused.output.find(std::string("is a ") + other + " program, not " + target),
              std::string::npos)
        << refused.output;
    EXPECT_FALSE(fs::exists(out_));
    // The same stub with its own target succeeds, which shows that the refusal above was about the
    // target and not the file.
    const ProgramResult wrapped = Wrap({payload_, "--target", other, "-o", out_, "--stub", stub});
    EXPECT_EQ(wrapped.exit_status, 0) << wrapped.output;
    EXPECT_TRUE(fs::exists(out_));
    // The next round expects no output after its refusal, so the file has to go first.
    fs::remove(out_);
  }
}

struct UsageCase {
  const char* name;
  // "PAYLOAD" and "OUT" stand for paths. The table is built when the tests are registered, before
  // a fixture and its temporary folder exist, so the test fills them in.
  std::vector<std::string> args;
  int exit_status;
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

// WrapLinux already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in Test a second time.
class WrapUsage : public WrapLinux, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(WrapUsage, ExitStatusAndNoOutputFile) {
  WritePayload(payload_, MakePayload(SmallPatch()));
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().args) {
    // Only an argument that is exactly one of the two words is replaced; others, such as
    // "--target", pass unchanged.
    args.push_back(arg == "PAYLOAD" ? payload_ : arg == "OUT" ? out_ : arg);
  }
  const ProgramResult wrap = Wrap(args);
  EXPECT_EQ(wrap.exit_status, GetParam().exit_status) << wrap.output;
  // Holds for help and for errors alike; the exit status tells them apart, 0 for --help and 2 for
  // a wrong command line. Refused input gives 1 in the tests above.
  EXPECT_NE(wrap.output.find("usage: patchpack wrap"), std::string::npos);
  EXPECT_FALSE(fs::exists(out_));
}

// The lambda at the end turns each case's name into part of the test name, so names must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Arguments, WrapUsage,
    ::testing::Values(
        UsageCase{"Help", {"--help"}, 0}, UsageCase{"NoArguments", {}, 2},
        UsageCase{"NoTarget", {"PAYLOAD", "-o", "OUT"}, 2},
        UsageCase{"UnknownTarget", {"PAYLOAD", "--target", "mac", "-o", "OUT"}, 2},
        UsageCase{"NoOutput", {"PAYLOAD", "--target", "linux"}, 2},
        UsageCase{"MissingValue", {"PAYLOAD", "--target", "linux", "-o"}, 2},
        UsageCase{"UnknownOption", {"PAYLOAD", "--target", "linux", "-o", "OUT", "-x"}, 2},
        UsageCase{"TwoPayloads", {"PAYLOAD", "PAYLOAD", "--target", "linux", "-o", "OUT"}, 2}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

}  // namespace
}  // namespace patcher::testing
