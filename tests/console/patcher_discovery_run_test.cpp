// How the Linux program finds the game folder, end to end: the marker files
// in the current directory, "InstallPath" in a Wine prefix's registry mapped
// through its dosdevices, and the folder prompt seeded from "aPaths".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/console/patcher_fixture.h"
#include "tests/console/program_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_payload.h"

namespace patcher::testing {
namespace {

namespace fs = std::filesystem;

// A user.reg holding `values`, each a whole line, under the game's key (and
// `common` under its Common key).
std::string UserReg(const std::string& values, const std::string& common = "") {
  // Backslashes are escaped twice, once for C++ and once for the registry file: four here are two
  // in the file and one in the key's name. The Common key is written even when it has no values.
  return "WINE REGISTRY Version 2\n"
         ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
         "\n"
         "#arch=win64\n"
         "\n"
         "[Software\\\\Morrowvane\\\\Glimmerfen] 1700000000\n"
         "#time=1da0b0c0d0e0f00\n" +
         values +
         "\n"
         "[Software\\\\Morrowvane\\\\Glimmerfen\\\\Common] 1700000000\n"
         "#time=1da0b0c0d0e0f00\n" +
         common + "\n";
}

// Gives each test a Wine prefix whose C: drive holds an unpatched small game, an empty folder to
// start from, a home folder, and a patcher wrapped with SmallPatch. Tests differ in the registry
// they write, the folder they start in and the input they feed.
class PatcherDiscoveryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(prefix_ + "/dosdevices");
    fs::create_directories(prefix_ + "/drive_c");
    // A relative link target is resolved from the link's own folder, so this reaches drive_c
    // beside dosdevices.
    fs::create_symlink("../drive_c", prefix_ + "/dosdevices/c:");
    fs::create_directories(elsewhere_);
    fs::create_directories(home_);
    WriteSmallGame(game_);
    WriteWrappedPatcher(program_, MakePayload(SmallPatch()));
  }

  void WriteRegistry(const std::string& text) { WriteHostFile(prefix_ + "/user.reg", text); }

  // `input` is all the program can read; after it the input ends, so an unanswered prompt ends the
  // run instead of waiting.
  ProgramResult RunFrom(const std::string& folder, const std::string& input = "") {
    return RunToEnd(PatcherRun(program_, folder, home_, prefix_, input));
  }

  std::vector<std::string> PromptLines(const std::string& seed) {
    return {Line("choose", MsgChooseFolder), "seed: " + seed};
  }

  // An accepted answer prints nothing of its own: the install lines follow the seed line directly.
  std::vector<std::string> PromptThenSuccess(const std::string& seed) {
    std::vector<std::string> lines = PromptLines(seed);
    for (const std::string& line : SuccessLines()) lines.push_back(line);
    return lines;
  }

  TempFolder temp_;
  // These paths build on each other, so the order of declaration matters: temp_ before prefix_,
  // and prefix_ before game_.
  const std::string prefix_ = temp_.path() + "/prefix";
  const std::string game_ = prefix_ + "/drive_c/Games/Glimmerfen";
  const std::string elsewhere_ = temp_.path() + "/elsewhere";
  const std::string home_ = temp_.path() + "/home";
  const std::string program_ = temp_.path() + "/patcher";
};

TEST_F(PatcherDiscoveryRun, InstallPathIsMappedThroughDosDevices) {
  // The value reads C:\Games\Glimmerfen\gf.exe once unescaped. Mapping gives
  // dosdevices/c:/Games/Glimmerfen/gf.exe, and the link makes its folder the same one as game_.
  WriteRegistry(UserReg("\"InstallPath\"=\"C:\\\\Games\\\\Glimmerfen\\\\gf.exe\"\n"));
  const ProgramResult result = RunFrom(elsewhere_);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.Lines(), SuccessLines());
  ExpectSmallPatchInstalled(game_);
  // The install must leave nothing behind in the directory it was started from.
  EXPECT_TRUE(fs::is_empty(elsewhere_));
}

TEST_F(PatcherDiscoveryRun, CyrillicInstallPathWithForwardSlashes) {
  // A second game beside game_. The escapes in the registry value below spell these two folder
  // names, so the patch gets here only if they are decoded.
  const std::string cyrillic_game = prefix_ + "/drive_c/Игры/Глиммерфен";
  WriteSmallGame(cyrillic_game);
  // Wine writes characters beyond ASCII as \x escapes of their UTF-16 units.
  WriteRegistry(UserReg(
      "\"InstallPath\"=\"c:/\\x0418\\x0433\\x0440\\x044b/\\x0413\\x043b\\x0438\\x043c\\x043c"
      "\\x0435\\x0440\\x0444\\x0435\\x043d/gf.exe\"\n"));
  const ProgramResult result = RunFrom(elsewhere_);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.Lines(), SuccessLines());
  ExpectSmallPatchInstalled(cyrillic_game);
}

TEST_F(PatcherDiscoveryRun, WithoutWinePrefixTheHomePrefixIsRead) {
  const std::string home_prefix = home_ + "/.wine";
  fs::create_directories(home_prefix + "/dosdevices");
  // Both prefixes share one drive_c, so game_ can be reached from here too, but the registry text
  // exists in the home prefix alone.
  fs::create_symlink(prefix_ + "/drive_c", home_prefix + "/dosdevices/c:");
  WriteHostFile(home_prefix + "/user.reg",
                UserReg("\"InstallPath\"=\"C:\\\\Games\\\\Glimmerfen\\\\gf.exe\"\n"));
  // The empty last argument leaves WINEPREFIX out of the environment, which makes the program fall
  // back to HOME.
  const ProgramResult result = RunToEnd(PatcherRun(program_, elsewhere_, home_, ""));
  EXPECT_EQ(result.exit_status, 0);
  ExpectSmallPatchInstalled(game_);
}

TEST_F(PatcherDiscoveryRun, MarkersInTheCurrentDirectoryComeFirst) {
  WriteRegistry(UserReg("\"InstallPath\"=\"C:\\\\Games\\\\Glimmerfen\\\\gf.exe\"\n"));
  const std::string here = temp_.path() + "/here";
  WriteSmallGame(here);
  // Both folders are complete games, so the run could install into either. Digests taken before
  // the run show that the registry's game was left alone.
  const auto registry_game = FileDigests(game_);
  const ProgramResult result = RunFrom(here);
  EXPECT_EQ(result.exit_status, 0);
  ExpectSmallPatchInstalled(here);
  EXPECT_EQ(FileDigests(game_), registry_game);
}

// Everything that makes "InstallPath" unusable leads to the prompt; with no
// answer nothing is done.
struct UnusableInstallPath {
  const char* name;
  // A whole registry line with its line feed, as UserReg pastes it in unchanged.
  const char* value_line;
};

void PrintTo(const UnusableInstallPath& c, std::ostream* out) { *out << c.name; }

// PatcherDiscoveryRun already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class PatcherUnusableInstallPath : public PatcherDiscoveryRun,
                                   public ::testing::WithParamInterface<UnusableInstallPath> {};

TEST_P(PatcherUnusableInstallPath, LeadsToThePrompt) {
  // Makes the file of the "FolderWithoutMarkers" case exist, so that value is turned down for its
  // missing markers and not for a missing file.
  WriteHostFile(prefix_ + "/drive_c/windows/system32/kernel32.dll", "MZ");
  WriteRegistry(UserReg(GetParam().value_line));
  const auto before = FileDigests(game_);
  const ProgramResult result = RunFrom(elsewhere_);
  EXPECT_EQ(result.exit_status, 2);
  // Without "aPaths" the seed is the current directory. The input is empty, so one prompt is
  // printed and the run ends.
  EXPECT_EQ(result.Lines(), PromptLines(elsewhere_));
  EXPECT_EQ(FileDigests(game_), before);
}

// "ExpandableString" and "Missing" both hold the game's correct path: the first is refused for its
// value type, the second for its name.
INSTANTIATE_TEST_SUITE_P(
    Values, PatcherUnusableInstallPath,
    ::testing::Values(
        UnusableInstallPath{"NamesAFolder", "\"InstallPath\"=\"C:\\\\Games\\\\Glimmerfen\"\n"},
        UnusableInstallPath{"NamesNothing",
                            "\"InstallPath\"=\"C:\\\\Games\\\\Missing\\\\gf.exe\"\n"},
        UnusableInstallPath{"ExpandableString",
                            "\"InstallPath\"=str(2):\"C:\\\\Games\\\\Glimmerfen\\\\gf.exe\"\n"},
        UnusableInstallPath{"UnmappedDrive",
                            "\"InstallPath\"=\"Q:\\\\Games\\\\Glimmerfen\\\\gf.exe\"\n"},
        UnusableInstallPath{"Missing", "\"Other\"=\"C:\\\\Games\\\\Glimmerfen\\\\gf.exe\"\n"},
        // Anyone may write the value: a folder without the game's markers is
        // passed over.
        UnusableInstallPath{"FolderWithoutMarkers",
                            "\"InstallPath\"=\"C:\\\\windows\\\\system32\\\\kernel32.dll\"\n"}),
    [](const ::testing::TestParamInfo<UnusableInstallPath>& info) { return info.param.name; });

TEST_F(PatcherDiscoveryRun, PromptIsSeededFromAPathsAndTakesAHostPath) {
  // "aPaths" belongs to the Common key, hence the second argument. The seed shown is the part
  // before "?", which is D:\Games\X.
  WriteRegistry(UserReg("", "\"aPaths\"=\"D:\\\\Games\\\\X?E:\\\\Other\"\n"));
  // The trailing slash is dropped before the folder is used.
  const ProgramResult result = RunFrom(elsewhere_, game_ + "/\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.Lines(), PromptThenSuccess("D:\\Games\\X"));
  ExpectSmallPatchInstalled(game_);
}

TEST_F(PatcherDiscoveryRun, PromptTakesAWindowsPathOfThePrefix) {
  WriteRegistry(UserReg(""));
  // The answer loses its final backslash and is then mapped through the same c: link as an install
  // path.
  const ProgramResult result = RunFrom(elsewhere_, "C:\\Games\\Glimmerfen\\\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.Lines(), PromptThenSuccess(elsewhere_));
  ExpectSmallPatchInstalled(game_);
}

TEST_F(PatcherDiscoveryRun, PromptComesAgainUntilTheAnswerIsAGameFolder) {
  WriteRegistry(UserReg(""));
  // This folder fails twice: as the current directory at the start, and again as the first answer.
  WriteHostFile(elsewhere_ + "/data/game.ini", "");  // one marker only
  const auto before = FileDigests(elsewhere_);
  const ProgramResult result = RunFrom(elsewhere_, elsewhere_ + "\n" + game_ + "\n");
  EXPECT_EQ(result.exit_status, 0);
  // Two prompts are expected before the install lines. The second shows the same seed as the
  // first.
  std::vector<std::string> expected = PromptLines(elsewhere_);
  for (const std::string& line : PromptThenSuccess(elsewhere_)) expected.push_back(line);
  EXPECT_EQ(result.Lines(), expected);
  ExpectSmallPatchInstalled(game_);
  EXPECT_EQ(FileDigests(elsewhere_), before);
}

// Answers that choose no folder, or one that is not a game's (asked again,
// then the input ends): nothing is installed anywhere.
struct NoFolderAnswer {
  const char* name;
  const char* answer;
  // How often the prompt appears. An answer that chooses no folder ends the run after 1; one that
  // names a place without the markers is asked about again, and the end of input closes the run
  // after 2.
  int prompts;
};

void PrintTo(const NoFolderAnswer& c, std::ostream* out) { *out << c.name; }

class PatcherNoFolderAnswer : public PatcherDiscoveryRun,
                              public ::testing::WithParamInterface<NoFolderAnswer> {};

TEST_P(PatcherNoFolderAnswer, DoesNothing) {
  // A complete game in "sub" makes two cases sharper: "sub" is refused for lacking a separator
  // although the folder would do, and "sub/gf.exe" names a file that exists.
  WriteSmallGame(elsewhere_ + "/sub");
  // Taken over the whole temporary tree, so an install into the prefix, the home or the starting
  // folder would show up.
  const auto before = FileDigests(temp_.path());
  const ProgramResult result = RunFrom(elsewhere_, GetParam().answer);
  EXPECT_EQ(result.exit_status, 2);
  std::vector<std::string> expected;
  for (int i = 0; i < GetParam().prompts; ++i) {
    for (const std::string& line : PromptLines(elsewhere_)) expected.push_back(line);
  }
  EXPECT_EQ(result.Lines(), expected);
  EXPECT_EQ(FileDigests(temp_.path()), before);
}

// "/" and "C:\" lose their separator and then count as no answer. The last case relies on /tmp
// itself holding no game markers.
INSTANTIATE_TEST_SUITE_P(
    Answers, PatcherNoFolderAnswer,
    ::testing::Values(NoFolderAnswer{"EndOfInput", "", 1}, NoFolderAnswer{"EmptyLine", "\n", 1},
                      NoFolderAnswer{"Root", "/\n", 1}, NoFolderAnswer{"DriveRoot", "C:\\\n", 1},
                      NoFolderAnswer{"NoSeparator", "sub\n", 1},
                      NoFolderAnswer{"MissingFolder", "/nonexistent/glimmerfen\n", 2},
                      NoFolderAnswer{"AFile", "sub/gf.exe\n", 2},
                      NoFolderAnswer{"FolderWithoutMarkers", "/tmp\n", 2}),
    [](const ::testing::TestParamInfo<NoFolderAnswer>& info) { return info.param.name; });

TEST_F(PatcherDiscoveryRun, InstallPathWithoutSeparatorIsPassedOver) {
  // Only one marker here, so the registry is asked; its relative "gf.exe"
  // names this file, whose "folder" is the file itself, without markers.
  WriteHostFile(elsewhere_ + "/gf.exe", "MZ");
  // The stamp is not a marker: data/game.ini is still missing, so the folder does not pass for a
  // game.
  WriteHostFile(elsewhere_ + "/curver.txt", "11\r\nonline");
  WriteRegistry(UserReg("\"InstallPath\"=\"gf.exe\"\n"));
  const auto before = FileDigests(temp_.path());
  const ProgramResult result = RunFrom(elsewhere_);
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.Lines(), PromptLines(elsewhere_));
  EXPECT_EQ(FileDigests(temp_.path()), before);
}

TEST_F(PatcherDiscoveryRun, NoRegistryAtAllSeedsWithTheCurrentDirectory) {
  // WINEPREFIX names a folder that was never made. An absent user.reg counts as one without
  // values, and the run goes on to the prompt.
  const ProgramResult result =
      RunToEnd(PatcherRun(program_, elsewhere_, home_, temp_.path() + "/no-prefix"));
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.Lines(), PromptLines(elsewhere_));
}

}  // namespace
}  // namespace patcher::testing
