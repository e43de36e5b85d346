// What `diff` reports while it scans the trees and compares their files.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tools/patchpack/authoring/tree_diff.h"

namespace patchpack {
namespace {

using patcher::testing::TempFolder;
using patcher::testing::WriteHostFile;

TEST(DiffProgress, CountsWhatIsScannedAndTheBytesOfFilesBothTreesHave) {
  TempFolder folder;
  WriteHostFile("old/a.txt", "0123456789");
  WriteHostFile("old/sub/b.txt", "same!");
  WriteHostFile("old/gone.txt", "x");
  WriteHostFile("new/a.txt", "0123456789ab");
  WriteHostFile("new/sub/b.txt", "same!");
  WriteHostFile("new/c.txt", "new");

  std::vector<std::uint64_t> scanned;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> compared;
  std::uint64_t scanning_done = 0, comparing_done = 0;
  TreeDiffOptions options;
  DiffProgress& progress = options.progress;
  progress.scanned = [&](std::uint64_t items) { scanned.push_back(items); };
  progress.compared = [&](std::uint64_t done, std::uint64_t total) {
    compared.emplace_back(done, total);
  };
  progress.scanning_done = [&](std::uint64_t items) { scanning_done = items; };
  progress.comparing_done = [&](std::uint64_t total) { comparing_done = total; };

  Diagnostics diagnostics;
  const PatchContents contents = DiffTrees("old", "new", 3, diagnostics, nullptr, options);
  ASSERT_FALSE(diagnostics.HasErrors());
  ASSERT_EQ(contents.files.size(), 2u);

  // Four items in OLD (three files, one folder), four in NEW, counted on.
  EXPECT_EQ(scanned, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(scanning_done, 8u);
  // a.txt (12 bytes in NEW) and sub/b.txt (5), in the trees' order; c.txt is new.
  EXPECT_EQ(compared, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{12, 17}, {17, 17}}));
  EXPECT_EQ(comparing_done, 17u);
}

}  // namespace
}  // namespace patchpack
