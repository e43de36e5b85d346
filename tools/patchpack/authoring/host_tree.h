#pragma once

// One game tree on the host, as `diff` sees it: its files and folders with
// the container paths they would have.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/patchpack/authoring/diagnostics.h"
#include "tools/patchpack/authoring/exclude_patterns.h"

namespace patchpack {

struct TreeItem {
  std::filesystem::path host;  // the full host path
  std::string stored;          // container path: relative, backslashes, Windows-1251
  std::string key;             // `stored` lower-cased: Windows treats names without case
  std::uint64_t size = 0;      // files only
};

struct HostTree {
  std::vector<TreeItem> files;
  std::vector<TreeItem> folders;
  std::vector<std::size_t> excluded;  // per exclude pattern: the paths it left out
};

// Why `root` cannot be read as a game tree ("does not exist", "is not a
// folder"), or "" when it can.
std::string TreeRootProblem(const std::filesystem::path& root);

// Walks `root` without following links, leaving out every path the first
// matching pattern of `excludes` names (a folder with all it holds). Refuses,
// as errors: links, anything that is neither a file nor a folder, names the
// container cannot carry, and names that differ only in case (Windows could
// not hold both). `found`, when given, hears the number of files and folders
// seen so far after each one.
HostTree ScanTree(const std::filesystem::path& root, Diagnostics& diagnostics,
                  const std::vector<ExcludePattern>& excludes = {},
                  const std::function<void(std::uint64_t)>& found = nullptr);

}  // namespace patchpack
