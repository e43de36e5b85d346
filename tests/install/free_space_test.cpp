// The free-space check before the first byte is written: what each temporary
// takes at the least, how the needs add up per volume, and an install that
// is refused at once, with the folder untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <minizip/unzip.h>

#include "install/archive_zip_writer.h"
#include "install/commit_list.h"
#include "install/free_space_check.h"
#include "install/temporary_sizes.h"
#include "payload/failure.h"
#include "tests/support/delta_container.h"
#include "tests/support/delta_game.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/install_harness.h"
#include "tests/support/sample_game.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_archive.h"
#include "tests/support/test_payload.h"
#include "ui/text_encoding.h"

namespace patcher::testing {
namespace {

const std::vector<std::string> kWriteError = {"status MsgInstalling", "error MsgWriteError",
                                              "end 2"};
// "12\r\nonline"
constexpr std::uint64_t kSampleStampBytes = 10;

std::vector<TemporaryNeed> EstimateSample(FileSystem& files) {
  const std::vector<std::uint8_t> container = patchpack::BuildContainer(SamplePatch());
  return EstimateTemporaries(
      ByteView{container.data(), static_cast<std::uint32_t>(container.size())}, files,
      LowerCaseCp1251, kSampleStampBytes);
}

std::uint64_t Total(const std::vector<TemporaryNeed>& needs) {
  return std::accumulate(
      needs.begin(), needs.end(), std::uint64_t{0},
      [](std::uint64_t sum, const TemporaryNeed& need) { return sum + need.bytes; });
}

// The compressed sizes of an archive's entries, by name.
std::map<std::string, std::uint64_t> CompressedSizes(const std::string& path) {
  std::map<std::string, std::uint64_t> sizes;
  const unzFile archive = unzOpen(path.c_str());
  EXPECT_NE(archive, nullptr) << path;
  if (archive == nullptr) return sizes;
  for (int result = unzGoToFirstFile(archive); result == UNZ_OK;
       result = unzGoToNextFile(archive)) {
    unz_file_info64 info;
    char name[256];
    unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    sizes[name] = info.compressed_size;
  }
  unzClose(archive);
  return sizes;
}

// Each temporary's estimate against what the install then writes: whole
// files and the stamp exactly; an archive exactly but for its new entries'
// compressed bytes, of which it counts only the least deflate could make.
TEST(TemporarySizes, AreWhatTheInstallWritesAtTheLeast) {
  TempFolder folder;
  WriteSampleGame();
  PosixFileSystem posix;
  const std::vector<TemporaryNeed> needs = EstimateSample(posix);
  InstallHarness run(SamplePayload());
  std::map<std::string, std::uint64_t> written;
  // Every temporary but the stamp's, complete before the first replace.
  run.files.OnNth(FsCall::kReplaceFile, 1, [&] {
    for (const TemporaryNeed& need : needs) {
      const std::string host = HostPath(TemporaryPath(need.target));
      if (std::filesystem::exists(host)) written[need.target] = std::filesystem::file_size(host);
    }
  });
  ASSERT_EQ(run.Run(), 0u);
  written["curver.txt"] = std::filesystem::file_size("curver.txt");

  std::vector<std::string> targets;
  for (const TemporaryNeed& need : needs) targets.push_back(need.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"gf.exe", "data\\new\\deep\\file.bin", "empty.txt",
                                               "data\\\xD2\xE5\xF1\xF2.txt", "data\\textures.zip",
                                               "data\\sounds\\music.zip", "curver.txt"}));
  const std::map<std::string, std::uint64_t> new_entries = {
      {"a.dds", 5}, {"z.dds", 5}, {"empty.dds", 0}};
  const std::map<std::string, std::uint64_t> textures = CompressedSizes("data/textures.zip");
  for (const TemporaryNeed& need : needs) {
    SCOPED_TRACE(need.target);
    ASSERT_EQ(written.count(need.target), 1u);
    if (need.target == "data\\textures.zip") {
      std::uint64_t deflated = 0, least = 0;
      for (const auto& [name, size] : new_entries) {
        deflated += textures.at(name);
        least += size / kDeflateGreatestRatio;
      }
      EXPECT_EQ(need.bytes, written.at(need.target) - deflated + least);
    } else {
      EXPECT_EQ(need.bytes, written.at(need.target));
    }
  }
}

// Delta records count at their results' sizes: a whole file exactly, an
// entry at the least deflate can make of its result, as any new entry.
TEST(TemporarySizes, CountDeltaResultsAtTheirResultSizes) {
  TempFolder folder;
  const DeltaGame game(0);
  game.Write();
  PosixFileSystem posix;
  const std::vector<std::uint8_t> container = BuildBodiesContainer(game.Container());
  const std::vector<TemporaryNeed> needs =
      EstimateTemporaries(ByteView{container.data(), static_cast<std::uint32_t>(container.size())},
                          posix, LowerCaseCp1251, kSampleStampBytes);
  InstallHarness run(MakePayload(container));
  std::map<std::string, std::uint64_t> written;
  run.files.OnNth(FsCall::kReplaceFile, 1, [&] {
    for (const TemporaryNeed& need : needs) {
      const std::string host = HostPath(TemporaryPath(need.target));
      if (std::filesystem::exists(host)) written[need.target] = std::filesystem::file_size(host);
    }
  });
  ASSERT_EQ(run.Run(), 0u);

  const std::map<std::string, std::map<std::string, std::uint64_t>> new_entries = {
      {"data\\stored.zip", {{"tex.dds", game.new_texture.size()}, {"new.txt", 3}}},
      {"data\\packed.zip", {{"model.bin", game.new_model.size()}}}};
  ASSERT_EQ(needs.size(), 4u);
  EXPECT_EQ(needs[0].target, "gf.exe");
  EXPECT_EQ(needs[0].bytes, game.new_exe.size());
  EXPECT_EQ(written.at("gf.exe"), game.new_exe.size());
  for (std::size_t i = 1; i < 3; ++i) {
    const TemporaryNeed& need = needs[i];
    SCOPED_TRACE(need.target);
    const std::map<std::string, std::uint64_t> compressed = CompressedSizes(HostPath(need.target));
    std::uint64_t deflated = 0, least = 0;
    for (const auto& [name, size] : new_entries.at(need.target)) {
      deflated += compressed.at(name);
      least += size / kDeflateGreatestRatio;
    }
    EXPECT_EQ(need.bytes, written.at(need.target) - deflated + least);
  }
}

TEST(TemporarySizes, ADamagedOrMissingArchiveCountsItsNewEntriesOnly) {
  TempFolder folder;
  WriteSampleGame();
  WriteHostFile("data/textures.zip", "not an archive");
  std::filesystem::remove("data/sounds/music.zip");
  PosixFileSystem posix;
  const std::vector<TemporaryNeed> needs = EstimateSample(posix);
  ASSERT_EQ(needs.size(), 7u);
  // Three new entries, their headers and names, and the end record.
  EXPECT_EQ(needs[4].bytes, 3 * kZipHeadersPerEntry + 2 * (5 + 5 + 9) + kZipEndRecordSize);
  EXPECT_EQ(needs[5].bytes, kZipEndRecordSize);
}

// A directory that claims more bytes than its archive holds: what a rebuild
// could copy at most, not what the directory claims.
TEST(TemporarySizes, ADirectoryCannotClaimMoreThanTheArchiveHolds) {
  TempFolder folder;
  WriteSampleGame();
  WriteArchive("data/sounds/music.zip", {{"m1.ogg", std::string(1000, 'm')}}, /*deflate=*/false);
  std::string archive = SnapshotFolder().at("data/sounds/music.zip");
  // The central record's compressed and uncompressed sizes: 4 GiB - 1.
  const std::size_t central = archive.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  for (std::size_t at : {central + 20, central + 24}) archive.replace(at, 4, "\xFF\xFF\xFF\x7F");
  WriteHostFile("data/sounds/music.zip", archive);
  PosixFileSystem posix;
  const std::vector<TemporaryNeed> needs = EstimateSample(posix);
  ASSERT_EQ(needs.size(), 7u);
  // The entry's bytes are at most all that lies before the directory.
  EXPECT_EQ(needs[5].bytes, central + kZipHeadersPerEntry + 2 * 6 + kZipEndRecordSize);
}

TEST(TemporarySizes, LeaveOutTargetsOutsideTheGameFolder) {
  // Version 12; whole files "..\outside.dll" (1 byte) and "in.txt" (3);
  // the archive "C:\outside.zip" with one new entry; no removals.
  const std::string bytes =
      std::string("\x0C\0\0\0", 4) + std::string("..\\outside.dll\0\x01\0\0\0x", 20) +
      std::string("in.txt\0\x03\0\0\0abc", 14) + std::string("\0", 1) +
      std::string("C:\\outside.zip\0a\0\x01\0\0\0b\0\0", 24) + std::string("\0\0", 2);
  const std::vector<std::uint8_t> container(bytes.begin(), bytes.end());
  TempFolder folder;
  PosixFileSystem posix;
  const std::vector<TemporaryNeed> needs =
      EstimateTemporaries(ByteView{container.data(), static_cast<std::uint32_t>(container.size())},
                          posix, LowerCaseCp1251, 4);
  ASSERT_EQ(needs.size(), 2u);
  EXPECT_EQ(needs[0].target, "in.txt");
  EXPECT_EQ(needs[0].bytes, 3u);
  EXPECT_EQ(needs[1].target, "curver.txt");
}

// A file system of folders on volumes, for the check alone: it answers
// IsFolder and FreeSpace from its tables and logs removals and questions.
class VolumeTable : public FileSystem {
 public:
  std::unique_ptr<WritableFile> CreateFile(const std::string&) override { return nullptr; }
  bool ReadFile(const std::string&, std::size_t, std::string*) override { return false; }
  bool MakeFolder(const std::string&) override { return false; }
  bool IsFolder(const std::string& path) override { return volume_of.count(path) != 0; }
  void RemoveFolder(const std::string&) override {}
  void RemoveFile(const std::string&) override {}
  void RemoveTemporary(const std::string& path) override { log.push_back("remove " + path); }
  bool FreeSpace(const std::string& folder, VolumeSpace* space) override {
    log.push_back("space " + folder);
    const auto found = volume_of.find(folder);
    if (found == volume_of.end() || found->second.volume == kUnknown) return false;
    *space = found->second;
    return true;
  }
  bool SyncFile(const std::string&) override { return false; }
  bool ReplaceFile(const std::string&, const std::string&) override { return false; }
  AsideResult SetAside(const std::string&, const std::string&) override {
    return AsideResult::kFailed;
  }
  void RecoverAside(const std::string&, const std::string&) override {}
  void SyncFolders() override {}
  zlib_filefunc_def* ZipFileFunctions() override { return nullptr; }

  static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
  std::map<std::string, VolumeSpace> volume_of;
  std::vector<std::string> log;
};

bool Refused(VolumeTable& files, const std::vector<TemporaryNeed>& needs) {
  try {
    CheckFreeSpace(files, needs, u"write error");
  } catch (const MessageFailure& failure) {
    EXPECT_EQ(std::u16string(failure.text), u"write error");
    return true;
  }
  return false;
}

TEST(FreeSpaceCheck, AddsUpTheNeedsOfEachVolume) {
  VolumeTable files;
  // The game folder and "data" on one volume with 100 bytes free; "big"
  // links to another with 1000; "wine" reports the first volume's number
  // but another size, as Wine gives every mounted file system one number.
  files.volume_of = {{".", {1, 5000, 100}},
                     {"data", {1, 5000, 100}},
                     {"big", {2, 9000, 1000}},
                     {"wine", {1, 3000, 100}},
                     {"odd", {VolumeTable::kUnknown, 0, 0}}};
  // A folder the install makes is on the volume of the one holding it.
  EXPECT_FALSE(Refused(files, {{"a.txt", 40}, {"data\\new\\deep\\b", 60}, {"big\\c", 900}}));
  EXPECT_TRUE(Refused(files, {{"a.txt", 41}, {"data\\new\\deep\\b", 60}}));
  EXPECT_TRUE(Refused(files, {{"big\\new\\c", 1001}}));
  EXPECT_FALSE(Refused(files, {{"a.txt", 100}, {"wine\\c", 100}}));
  // A volume that cannot be told is not checked.
  EXPECT_FALSE(Refused(files, {{"odd\\c", 1u << 30}}));
}

TEST(FreeSpaceCheck, RemovesWhatAKilledRunLeftBeforeItAsks) {
  VolumeTable files;
  files.volume_of = {{".", {1, 5000, 100}}, {"data", {1, 5000, 100}}};
  EXPECT_FALSE(Refused(files, {{"a.txt", 1}, {"data\\b.zip", 2}, {"data\\c.zip", 3}}));
  EXPECT_EQ(files.log,
            (std::vector<std::string>{"remove a.txt.updtmp", "remove data\\b.zip.updtmp",
                                      "remove data\\c.zip.updtmp", "space .", "space data"}));
}

TEST(FreeSpaceCheck, AsksOncePerExistingFolder) {
  VolumeTable files;
  files.volume_of = {{".", {1, 5000, 100}}, {"data", {1, 5000, 100}}};
  // Three new folders in "data", two files in one of them, and the game
  // folder's own file: "data" and "." are each asked once.
  EXPECT_TRUE(Refused(files, {{"data\\n1\\a", 30},
                              {"data\\n2\\deep\\b", 30},
                              {"data\\n2\\deep\\c", 30},
                              {"data\\n3\\d", 10},
                              {"e.txt", 1}}));
  std::vector<std::string> asked;
  for (const std::string& line : files.log) {
    if (line.rfind("space ", 0) == 0) asked.push_back(line);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"space data", "space ."}));
}

// The whole install, with the free space the file system reports.
struct SpaceCase {
  const char* name;
  std::int64_t spare;  // bytes beyond the sample's least need
  bool unknown;        // the system cannot tell
  bool installs;
};

void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.name; }

class InstallSpace : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(InstallSpace, RefusesAtOnceOnlyWhatCannotFit) {
  TempFolder folder;
  WriteSampleGame();
  PosixFileSystem posix;
  const std::uint64_t need = Total(EstimateSample(posix));
  const FolderSnapshot before = DescribeFolder();
  InstallHarness run(SamplePayload());
  if (GetParam().unknown) run.files.ReportFreeSpaceUnknown();
  const std::int64_t spare = GetParam().spare;
  run.files.ReportFreeSpace(spare < 0 && static_cast<std::uint64_t>(-spare) > need
                                ? 0
                                : need + static_cast<std::uint64_t>(spare));

  EXPECT_EQ(run.Run(), 0u);

  if (GetParam().installs) {
    EXPECT_EQ(run.dialog.log(), kSuccessLog);
    EXPECT_EQ(FolderDifference(DescribeFolder(), SampleGameAfter()), "");
  } else {
    EXPECT_EQ(run.dialog.log(), kWriteError);
    EXPECT_EQ(FolderDifference(DescribeFolder(), before), "");
    // Nothing was written, no folder made, and no archive rebuilt.
    for (const std::string& line : run.files.log()) {
      EXPECT_NE(line.rfind("CreateFile ", 0), 0u) << line;
      EXPECT_NE(line.rfind("MakeFolder ", 0), 0u) << line;
    }
    EXPECT_EQ(run.files.zip().Count(ZipCall::kWrite), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Spare, InstallSpace,
    ::testing::Values(SpaceCase{"NoneFree", -(std::int64_t{1} << 40), false, false},
                      SpaceCase{"OneByteShort", -1, false, false},
                      SpaceCase{"Exactly", 0, false, true}, SpaceCase{"Unknown", -1, true, true}),
    [](const ::testing::TestParamInfo<SpaceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace patcher::testing
