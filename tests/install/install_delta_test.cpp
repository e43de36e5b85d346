// Whole files and new archive entries made from delta records, through the
// install worker against real temporary folders: the bytes they come to,
// and every way a base or a result that is not the record's ends the install
// before the commit with the folder as it was.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "delta/delta_format.h"
#include "install/digest_pipe.h"
#include "install/install_worker.h"
#include "tests/support/delta_container.h"
#include "tests/support/delta_game.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/install_harness.h"
#include "tests/support/sample_game.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_archive.h"
#include "tests/support/test_payload.h"

namespace patcher::testing {
namespace {

const std::vector<std::string> kSuccess = {"status MsgInstalling", "status MsgDone",
                                           "button MsgClose"};

// Records with lane digests in the tests: 5 lanes, so that one lane's
// thread takes two when there are fewer cores, of 64 KiB blocks.
constexpr unsigned kLanes = 5;

// Scale 1: every file hashed as it comes; scale 20: files and entries of
// megabytes, each hashed on threads of its own; and both with lane
// digests, checked a lane a thread.
class InstallDeltaAtScale : public ::testing::TestWithParam<std::pair<int, unsigned>> {};

TEST_P(InstallDeltaAtScale, MakesWholeFilesAndStoredAndDeflatedEntriesFromTheirOldBytes) {
  TempFolder folder;
  const DeltaGame game(GetParam().first, GetParam().second);
  ASSERT_EQ(game.exe.size() >= DigestPipe::kThreadedSize, GetParam().first > 10);
  game.Write();
  InstallHarness run(MakePayload(BuildBodiesContainer(game.Container())));

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kSuccess);
  EXPECT_EQ(FolderDifference(DescribeFolder(), game.After()), "");
  EXPECT_EQ(run.files.zip().open_streams(), 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, InstallDeltaAtScale,
                         ::testing::Values(std::pair{1, 0u}, std::pair{20, 0u},
                                           std::pair{1, kLanes}, std::pair{20, kLanes}),
                         [](const auto& info) {
                           return "scale" + std::to_string(info.param.first) +
                                  (info.param.second ? "_lanes" : "");
                         });

// Every record's stream LZMA data on the base: the whole file and both
// entries come out the same.
TEST(InstallDelta, MakesFilesAndEntriesFromLzmaDataOnTheirOldBytes) {
  TempFolder folder;
  DeltaGame game(1, 0);
  game.exe_body = LzmaDeltaBody(game.exe, game.new_exe);
  game.texture_body = LzmaDeltaBody(game.texture, game.new_texture);
  game.model_body = LzmaDeltaBody(game.model, game.new_model);
  game.Write();
  InstallHarness run(MakePayload(BuildBodiesContainer(game.Container())));

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kSuccess);
  EXPECT_EQ(FolderDifference(DescribeFolder(), game.After()), "");
}

// A run killed in its commit may leave targets replaced already, and the
// next run finds no aside to put back: a file or entry that is already the
// record's result is taken as it is.
TEST(InstallDelta, TakesFilesAndEntriesAKilledCommitHadReplacedAsTheyAre) {
  for (unsigned lanes : {0u, kLanes}) {
    SCOPED_TRACE(lanes ? "with lanes" : "whole SHA-1s");
    TempFolder folder;
    const DeltaGame game(1, lanes);
    game.Write();
    WriteHostFile("gf.exe", game.new_exe);
    WriteArchive("data/stored.zip",
                 {{"tex.dds", game.new_texture}, {"new.txt", "new"}, {"keep.txt", "kept"}}, false);
    WriteArchive("data/packed.zip", {{"model.bin", game.new_model}, {"other.txt", "other"}});
    InstallHarness run(MakePayload(BuildBodiesContainer(game.Container())));

    EXPECT_EQ(run.Run(), 0u);

    EXPECT_EQ(run.dialog.log(), kSuccess);
    EXPECT_EQ(FolderDifference(DescribeFolder(), game.After()), "");
  }
}

// One way the old bytes or the record are not what the patch was made for.
struct MismatchCase {
  const char* name;
  // Changes the folder after it is written, or the container's record
  // bodies before it is built.
  std::function<void(DeltaGame&)> before_build;
  std::function<void(const DeltaGame&)> on_disk;
  // The walk of the container finds it before anything is created.
  bool caught_by_walk = false;
  // The records' lanes (none: checked by their whole SHA-1s).
  unsigned lanes = 0;
};

void FlipByte(std::string& body, std::size_t at) { body[at] = static_cast<char>(body[at] ^ 0x40); }

// Writes the CRC-32 of `bytes` into the first entry's local and central
// headers of the archive at `path`.
void PatchCrc(const std::string& path, const std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  const std::size_t central = archive.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  for (std::size_t at : {std::size_t{14}, central + 16}) {
    for (int i = 0; i < 4; ++i) archive[at + i] = static_cast<char>(crc >> (8 * i));
  }
  WriteHostFile(path, archive);
}

const MismatchCase kMismatches[] = {
    {"whole file base one byte longer", nullptr,
     [](const DeltaGame& game) { WriteHostFile("gf.exe", game.exe + "x"); }},
    {"whole file base modded", nullptr,
     [](const DeltaGame& game) {
       std::string modded = game.exe;
       // A byte the delta never reads (the result's tail is new): only the
       // base's digest can tell.
       FlipByte(modded, modded.size() - 1);
       WriteHostFile("gf.exe", modded);
     }},
    {"whole file of the result's size but not the result", nullptr,
     [](const DeltaGame& game) {
       std::string modded = game.new_exe;
       FlipByte(modded, 7);
       WriteHostFile("gf.exe", modded);
     }},
    {"entry of the result's size and CRC-32 but not the result", nullptr,
     [](const DeltaGame& game) {
       // The directory's CRC-32 is the result's; the bytes are not.
       std::string modded = game.new_model;
       FlipByte(modded, 9);
       WriteArchive("data/packed.zip", {{"model.bin", modded}, {"other.txt", "other"}});
       PatchCrc("data/packed.zip", game.new_model);
     }},
    {"whole file base missing", nullptr,
     [](const DeltaGame&) { std::filesystem::remove("gf.exe"); }},
    {"stored entry base modded", nullptr,
     [](const DeltaGame& game) {
       std::string modded = game.texture;
       FlipByte(modded, 5);
       WriteArchive("data/stored.zip", {{"keep.txt", "kept"}, {"Tex.DDS", modded}}, false);
     }},
    {"deflated entry base of another size", nullptr,
     [](const DeltaGame& game) {
       WriteArchive("data/packed.zip", {{"Model.bin", game.model + "!"}, {"other.txt", "other"}});
     }},
    {"deflated entry base modded", nullptr,
     [](const DeltaGame& game) {
       std::string modded = game.model;
       FlipByte(modded, modded.size() / 2);
       WriteArchive("data/packed.zip", {{"Model.bin", modded}, {"other.txt", "other"}});
     }},
    {"entry base missing", nullptr,
     [](const DeltaGame&) {
       WriteArchive("data/packed.zip", {{"other.txt", "other"}});
     }},
    {"whole file result SHA-1 not the record's",
     [](DeltaGame& game) { FlipByte(game.exe_body, kDeltaResultSha1At); }, nullptr},
    {"stored entry result CRC-32 not the record's",
     [](DeltaGame& game) { FlipByte(game.texture_body, kDeltaResultCrcAt); }, nullptr},
    {"deflated entry result SHA-1 not the record's",
     [](DeltaGame& game) { FlipByte(game.model_body, kDeltaResultSha1At + 19); }, nullptr},
    {"whole file base SHA-1 not the record's",
     [](DeltaGame& game) { FlipByte(game.exe_body, kDeltaBaseSha1At); }, nullptr},
    {"damaged delta stream",
     [](DeltaGame& game) { game.model_body[kDeltaStreamAt] = 9; },  // no such filter
     nullptr, true},
    // LZMA data on the base is checked as it is decoded: the range coder's
    // first byte must be 0, so the entry fails while it is made.
    {"damaged LZMA data on the base",
     [](DeltaGame& game) {
       game.model_body = LzmaDeltaBody(game.model, game.new_model);
       game.model_body[kDeltaStreamAt + patcher::delta::kLzmaOnBaseHeaderSize] = 1;
     },
     nullptr},
    // The same faults where the records are checked by their lanes.
    {"lanes: whole file base modded", nullptr,
     [](const DeltaGame& game) {
       std::string modded = game.exe;
       FlipByte(modded, modded.size() - 1);
       WriteHostFile("gf.exe", modded);
     },
     false, kLanes},
    {"lanes: whole file of the result's size but not the result", nullptr,
     [](const DeltaGame& game) {
       std::string modded = game.new_exe;
       FlipByte(modded, modded.size() / 2);
       WriteHostFile("gf.exe", modded);
     },
     false, kLanes},
    {"lanes: deflated entry base modded", nullptr,
     [](const DeltaGame& game) {
       std::string modded = game.model;
       FlipByte(modded, modded.size() / 2);
       WriteArchive("data/packed.zip", {{"Model.bin", modded}, {"other.txt", "other"}});
     },
     false, kLanes},
    {"lanes: whole file base lane SHA-1 not the record's",
     [](DeltaGame& game) { FlipByte(game.exe_body, kDeltaBaseLanesAt + 20 * 2); }, nullptr, false,
     kLanes},
    {"lanes: whole file result lane SHA-1 not the record's",
     [](DeltaGame& game) { FlipByte(game.exe_body, DeltaResultLanesAt(kLanes) + 20 * 4 + 19); },
     nullptr, false, kLanes},
    {"lanes: deflated entry result lane SHA-1 not the record's",
     [](DeltaGame& game) { FlipByte(game.model_body, DeltaResultLanesAt(kLanes)); }, nullptr, false,
     kLanes},
    {"lanes: stored entry result CRC-32 not the record's",
     [](DeltaGame& game) { FlipByte(game.texture_body, kDeltaResultCrcAt); }, nullptr, false,
     kLanes},
    {"lanes: block shift out of range",
     [](DeltaGame& game) { game.exe_body[kDeltaLaneCountAt + 1] = 31; }, nullptr, true, kLanes},
    {"lanes: more lanes than a record may have",
     [](DeltaGame& game) { game.model_body[kDeltaLaneCountAt] = 65; }, nullptr, true, kLanes},
};

class DeltaMismatch : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(DeltaMismatch, EndsBeforeTheCommitWithTheFolderAsItWas) {
  TempFolder folder;
  DeltaGame game(1, GetParam().lanes);
  if (GetParam().before_build) GetParam().before_build(game);
  game.Write();
  if (GetParam().on_disk) GetParam().on_disk(game);
  const FolderSnapshot before = SnapshotFolder();
  InstallHarness run(MakePayload(BuildBodiesContainer(game.Container())));

  EXPECT_EQ(run.Run(), 0u);

  std::vector<std::string> failed = {"status MsgInstalling", "error MsgUnknownError", "end 2"};
  // A container the walk refuses fails before the install begins.
  if (GetParam().caught_by_walk) failed.erase(failed.begin());
  EXPECT_EQ(run.dialog.log(), failed) << GetParam().name;
  // Nothing replaced, every temporary gone.
  EXPECT_EQ(FolderDifference(SnapshotFolder(), before), "");
  EXPECT_EQ(run.files.Count(FsCall::kReplaceFile), 0);
  EXPECT_EQ(run.files.zip().open_streams(), 0);
  if (GetParam().caught_by_walk) {
    EXPECT_EQ(run.files.Count(FsCall::kCreateFile), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeltaMismatch, ::testing::ValuesIn(kMismatches),
                         [](const ::testing::TestParamInfo<MismatchCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

TEST(InstallDelta, ACancelWhileADeltaIsAppliedEndsQuietlyWithTheFolderAsItWas) {
  // Large enough that the applier hands its result on in several blocks,
  // polling the cancel request between them.
  for (int nth_case = 0; nth_case < 4; ++nth_case) {
    const bool archive = nth_case % 2 == 1;
    const unsigned lanes = nth_case < 2 ? 0 : kLanes;
    SCOPED_TRACE(std::string(archive ? "entry delta" : "whole file delta") +
                 (lanes ? " with lanes" : ""));
    TempFolder folder;
    DeltaGame game(1);
    game.exe = Noise(3u << 20, 4);
    game.new_exe = Changed(game.exe, 14);
    game.exe_body = DeltaBody(game.exe, game.new_exe, lanes);
    game.model = game.exe;
    game.new_model = game.new_exe;
    game.model_body = game.exe_body;
    game.Write();
    const FolderSnapshot before = SnapshotFolder();
    InstallHarness run(MakePayload(BuildBodiesContainer(game.Container())));
    // The first write into the delta's temporary asks to cancel.
    const std::string temporary = archive ? "data\\packed.zip.updtmp" : "gf.exe.updtmp";
    bool asked = false;
    const auto ask_in_temporary = [&] {
      std::string created;
      for (const std::string& line : run.files.log()) {
        if (line.rfind("CreateFile ", 0) == 0) created = line.substr(11);
      }
      if (!asked && created == temporary) {
        asked = true;
        run.flags.cancel_requested.store(true);
      }
    };
    for (int nth = 1; nth <= 64; ++nth) run.files.OnNth(FsCall::kWrite, nth, ask_in_temporary);

    EXPECT_EQ(run.Run(), 0u);

    EXPECT_TRUE(asked);
    EXPECT_EQ(run.dialog.log(), (std::vector<std::string>{"status MsgInstalling", "end 2"}));
    EXPECT_EQ(FolderDifference(SnapshotFolder(), before), "");
    EXPECT_EQ(run.files.Count(FsCall::kReplaceFile), 0);
  }
}

}  // namespace
}  // namespace patcher::testing
