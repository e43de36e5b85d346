/*
 * Checks how a path's parent folders are listed, counted and made, against a folder tree held in
 * memory instead of on the disk. FolderRecorder stands in for the file system: CreateParentFolders
 * and CountExistingFolders ask it and change it, and it logs the calls in order. The tests then
 * compare that log, the folders told to the callback and the folders reported as created. Those
 * three lists agree when all the folders are missing, and part when some exist already or cannot
 * be made.
 */
#include "install/parent_folders.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace patcher {
namespace {

// Records every folder call in order and touches nothing (some cases name
// folders at the root of the host): `existing` are the folders there, and a
// folder made becomes one of them, unless `refused` names it.
class FolderRecorder : public FileSystem {
 public:
  // The calls about files fail or do nothing and leave no entry in `calls`, so the log can be
  // counted as folder calls alone.
  std::unique_ptr<WritableFile> CreateFile(const std::string&) override { return nullptr; }
  bool ReadFile(const std::string&, std::size_t, std::string*) override { return false; }
  bool MakeFolder(const std::string& path) override {
    calls.push_back("make " + path);
    // True only when this call added the folder. A refused one stops at the first test and never
    // enters `existing`, so a later IsFolder still denies it; one already there fails at the
    // insert. The attempt is logged in either case.
    return refused.count(path) == 0 && existing.insert(path).second;
  }
  bool IsFolder(const std::string& path) override {
    calls.push_back("ask " + path);
    return existing.count(path) != 0;
  }
  void RemoveFolder(const std::string& path) override { calls.push_back("remove " + path); }
  void RemoveFile(const std::string&) override {}
  bool SyncFile(const std::string&) override { return false; }
  bool ReplaceFile(const std::string&, const std::string&) override { return false; }
  AsideResult SetAside(const std::string&, const std::string&) override {
    return AsideResult::kFailed;
  }
  void RecoverAside(const std::string&, const std::string&) override {}
  void SyncFolders() override {}
  zlib_filefunc_def* ZipFileFunctions() override { return nullptr; }

  std::set<std::string> existing;
  std::set<std::string> refused;
  // Each entry is a verb, a space and the path, such as "ask data"; Made() relies on that form.
  std::vector<std::string> calls;
};

// Picks the paths out of the "make " entries, keeping their order; the 5 is the length of that
// prefix. Attempts that failed are included, since the log does not hold the result.
std::vector<std::string> Made(const std::vector<std::string>& calls) {
  std::vector<std::string> made;
  for (const std::string& call : calls) {
    if (call.compare(0, 5, "make ") == 0) made.push_back(call.substr(5));
  }
  return made;
}

struct FolderCase {
  const char* name;
  std::string path;
  std::vector<std::string> folders;
};

class ParentFolderCases : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ParentFolderCases, NamesExactlyTheLeadingFolders) {
  EXPECT_EQ(ParentFolders(GetParam().path), GetParam().folders);
}

// With an empty tree the three lists must equal the expected folders, outermost first. The check
// inside the callback fixes the order of telling and making: were a folder made first, it would be
// in `existing` already.
TEST_P(ParentFolderCases, CreatesEachOneMissingAfterTellingIt) {
  FolderRecorder files;
  std::vector<std::string> told;
  std::vector<std::string> created;
  CreateParentFolders(
      files, GetParam().path,
      [&](const std::string& folder) {
        told.push_back(folder);
        // Told before it is made: nothing of it exists yet.
        EXPECT_EQ(files.existing.count(folder), 0u) << folder;
      },
      created);
  EXPECT_EQ(Made(files.calls), GetParam().folders);
  EXPECT_EQ(told, GetParam().folders);
  EXPECT_EQ(created, GetParam().folders);
}

// Far longer than the 260 characters of the classic Windows path limit, so a fixed buffer of that
// size would cut it.
const std::string kLongFolder(1500, 'd');

// Each backslash ends a prefix, and a prefix that is empty or ends in a colon is left out. So
// "C:\games\gf\x.dat" skips "C:" and gives two folders, while "x:\y:\z" gives none because both
// "x:" and "x:\y:" end in a colon. What follows the last backslash is the file name and is never
// listed.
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

// A folder chain `depth` deep ("f0", "f0\f1", ...).
std::vector<std::string> Chain(std::size_t depth) {
  std::vector<std::string> folders;
  std::string path;
  for (std::size_t i = 0; i < depth; ++i) {
    path += (i == 0 ? "f" : "\\f") + std::to_string(i);
    folders.push_back(path);
  }
  return folders;
}

// Tries every split of chains up to 40 deep. The existing folders are always the first ones of the
// chain, as a folder cannot exist without its parent, and that is what lets a search by halves
// find the count.
TEST(ParentFolders, CountsTheExistingOnesOfEveryChainWithFewQuestions) {
  for (std::size_t depth = 0; depth <= 40; ++depth) {
    const std::vector<std::string> chain = Chain(depth);
    for (std::size_t existing = 0; existing <= depth; ++existing) {
      FolderRecorder files;
      files.existing.insert(chain.begin(), chain.begin() + static_cast<long>(existing));
      EXPECT_EQ(CountExistingFolders(files, chain), existing) << depth << " " << existing;
      // A binary search: ceil(log2(depth + 1)) questions, not one a folder.
      std::size_t most = 0;
      while ((std::size_t{1} << most) < depth + 1) ++most;
      // A chain of 3 has four possible answers, 0 to 3, so two questions are enough; a chain of 40
      // has 41 and may take six. An empty chain allows no call at all.
      EXPECT_LE(files.calls.size(), most) << depth << " " << existing;
    }
  }
}

TEST(ParentFolders, NeverMakesOrTellsAFolderThatExists) {
  FolderRecorder files;
  files.existing = {"data", "data\\maps"};
  std::vector<std::string> told, created;
  CreateParentFolders(
      files, "data\\maps\\North\\deep\\x.map.updtmp",
      [&](const std::string& folder) { told.push_back(folder); }, created);
  const std::vector<std::string> missing = {"data\\maps\\North", "data\\maps\\North\\deep"};
  EXPECT_EQ(Made(files.calls), missing);
  EXPECT_EQ(told, missing);
  EXPECT_EQ(created, missing);
}

// A MakeFolder that fails does not end the walk: the next level is still tried, and only the
// folder that was really made lands in `created`.
TEST(ParentFolders, AFolderSomeoneElseMadeMeanwhileIsNotCreated) {
  FolderRecorder files;
  files.existing = {"data"};
  files.refused = {"data\\a"};  // its MakeFolder finds it there after all
  std::vector<std::string> created;
  CreateParentFolders(
      files, "data\\a\\b\\f", [](const std::string&) {}, created);
  EXPECT_EQ(Made(files.calls), (std::vector<std::string>{"data\\a", "data\\a\\b"}));
  EXPECT_EQ(created, (std::vector<std::string>{"data\\a\\b"}));
}

}  // namespace
}  // namespace patcher
