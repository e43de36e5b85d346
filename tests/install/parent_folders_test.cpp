#include "install/parent_folders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace patcher {
namespace {

// Records the folders asked for and touches nothing: some cases name folders
// at the root of the host.
class FolderRecorder : public FileSystem {
 public:
  std::unique_ptr<WritableFile> CreateFile(const std::string&) override { return nullptr; }
  bool ReadFile(const std::string&, std::size_t, std::string*) override { return false; }
  void MakeFolder(const std::string& path) override { folders.push_back(path); }
  void RemoveFile(const std::string&) override {}
  bool SyncFile(const std::string&) override { return false; }
  bool ReplaceFile(const std::string&, const std::string&) override { return false; }
  AsideResult SetAside(const std::string&, const std::string&) override {
    return AsideResult::kFailed;
  }
  void RecoverAside(const std::string&, const std::string&) override {}
  void SyncFolders() override {}
  zlib_filefunc_def* ZipFileFunctions() override { return nullptr; }

  std::vector<std::string> folders;
};

struct FolderCase {
  const char* name;
  std::string path;
  std::vector<std::string> folders;
};

class ParentFolderCases : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ParentFolderCases, CreatesExactlyTheLeadingFolders) {
  FolderRecorder files;
  CreateParentFolders(files, GetParam().path);
  EXPECT_EQ(files.folders, GetParam().folders);
}

const std::string kLongFolder(1500, 'd');

INSTANTIATE_TEST_SUITE_P(
    Paths, ParentFolderCases,
    ::testing::Values(
        FolderCase{"Empty", "", {}}, FolderCase{"FileOnly", "a.txt.updtmp", {}},
        FolderCase{"Nested", "a\\b\\c.txt", {"a", "a\\b"}},
        FolderCase{"DriveSkipped", "C:\\games\\gf\\x.dat", {"C:\\games", "C:\\games\\gf"}},
        FolderCase{"LeadingBackslashSkipped", "\\top\\x.dat", {"\\top"}},
        FolderCase{"ForwardSlashIsOrdinary", "a/b\\c/d.txt", {"a/b"}},
        FolderCase{"DoubledBackslash", "a\\\\b.txt", {"a", "a\\"}},
        FolderCase{"TrailingBackslashMakesTheWholePath", "a\\b\\", {"a", "a\\b"}},
        FolderCase{"ColonInsideANameSkipsThatPrefixOnly", "x:\\y:\\z", {}},
        FolderCase{"NoLengthLimit", kLongFolder + "\\e\\f.bin", {kLongFolder, kLongFolder + "\\e"}},
        FolderCase{"CyrillicBytesUnchanged", "\xD2\xE5\xF1\xF2\\f", {"\xD2\xE5\xF1\xF2"}}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace patcher
