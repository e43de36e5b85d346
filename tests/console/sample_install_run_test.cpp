// The built-in sample: make-sample writes the same bytes on every run, and
// the sample patch, wrapped into the Linux program, brings the sample game
// from version 11 to 12 as the demo shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/console/patcher_fixture.h"
#include "tests/console/program_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_archive.h"
#include "tools/patchpack/wrap/program_file.h"
#include "tools/sample/sample_data.h"
#include "ui/text_encoding.h"

namespace patcher::testing {
namespace {

namespace fs = std::filesystem;

// Standard error is captured with the output, and env stays empty, so the tool is started with no
// environment variables at all.
ProgramResult MakeSample(const std::string& folder, const std::vector<std::string>& args) {
  ProgramRun run;
  run.program = MAKE_SAMPLE_PATH;
  run.args = args;
  run.folder = folder;
  run.capture_errors = true;
  return RunToEnd(run);
}

class SampleRun : public ::testing::Test {
 protected:
  TempFolder temp_;
};

TEST_F(SampleRun, SameBytesOnEveryRun) {
  ASSERT_EQ(MakeSample(temp_.path(), {temp_.path() + "/one"}).exit_status, 0);
  ASSERT_EQ(MakeSample(temp_.path(), {temp_.path() + "/two"}).exit_status, 0);
  ASSERT_EQ(
      MakeSample(temp_.path(), {"--payload-only", temp_.path() + "/only.payload"}).exit_status, 0);
  const auto one = FileDigests(temp_.path() + "/one");
  EXPECT_EQ(one, FileDigests(temp_.path() + "/two"));
  // The digests are keyed by the path below the given folder, so the two payloads are looked up
  // under different names and must still agree.
  EXPECT_EQ(one.at("sample.payload"), FileDigests(temp_.path()).at("only.payload"));
  // Each count is 0 or 1, so a sum of 2 needs both files.
  EXPECT_EQ(one.count("game/gf.exe") + one.count("game/data/game.ini"), 2u);
}

TEST_F(SampleRun, RunningAgainStartsTheGameAfresh) {
  ASSERT_EQ(MakeSample(temp_.path(), {temp_.path() + "/s"}).exit_status, 0);
  const auto first = FileDigests(temp_.path() + "/s");
  // Equal digests afterwards mean that this file is gone, so the second run must clear the game
  // folder and not only write over it.
  WriteHostFile(temp_.path() + "/s/game/leftover.txt", "from an earlier demo");
  ASSERT_EQ(MakeSample(temp_.path(), {temp_.path() + "/s"}).exit_status, 0);
  EXPECT_EQ(FileDigests(temp_.path() + "/s"), first);
}

TEST_F(SampleRun, SamplePatchInstallsIntoTheSampleGame) {
  const std::string out = temp_.path() + "/s";
  ASSERT_EQ(MakeSample(temp_.path(), {out}).exit_status, 0);
  const std::string game = out + "/game";
  WriteWrappedPatcher(out + "/patcher", patchpack::ReadBinaryFile(out + "/sample.payload"));
  // Not const: each expected difference is checked and then erased from before, after or both, so
  // the comparison at the end covers the files the patch should not touch.
  auto before = FileDigests(game);

  const ProgramResult result = RunToEnd(PatcherRun(out + "/patcher", game, out, out + "/none"));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.Lines(), SuccessLines());

  auto after = FileDigests(game);
  // Removed, added, changed; everything else as it was.
  for (const char* removed : {"old_launcher.dll", "data/legacy.cfg"}) {
    EXPECT_EQ(after.count(removed), 0u) << removed;
    before.erase(removed);
  }
  EXPECT_EQ(after.count("data/maps/north/рубеж.map"), 1u);
  after.erase("data/maps/north/рубеж.map");
  for (const char* changed :
       {"curver.txt", "readme.txt", "Справка.txt", "data/textures.zip", "data/sounds.zip"}) {
    // at throws when the key is missing, so a changed file must exist both before and after.
    EXPECT_NE(after.at(changed), before.at(changed)) << changed;
    after.erase(changed);
    before.erase(changed);
  }
  EXPECT_EQ(after, before);

  const sample::SampleGame sample_game = sample::SampleGameBefore();
  const std::vector<ArchiveEntry> textures = ReadArchive(game + "/data/textures.zip");
  std::vector<std::string> names;
  for (const auto& entry : textures) names.push_back(entry.first);
  const std::vector<std::string> expected_names = {"textures/grass.dds", "textures/snow.dds",
                                                   "textures/rock.dds", "textures/sky.dds"};
  EXPECT_EQ(names, expected_names);
  // The retained entry kept its bytes; the replaced one has the patch's.
  EXPECT_EQ(textures[2].second, sample_game.archives[0].entries[1].bytes);
  EXPECT_EQ(textures[0].second, sample::SamplePatch().archives[0].new_entries[0].bytes);
}

}  // namespace
}  // namespace patcher::testing
