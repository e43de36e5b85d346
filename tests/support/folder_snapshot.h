#pragma once

#include <map>
#include <string>

namespace patcher::testing {

// A folder tree as relative host path -> bytes. Folders appear too, as their
// path with a trailing '/' and no bytes, so that empty folders count.
using FolderSnapshot = std::map<std::string, std::string>;

// The tree under `root` (default: the current directory).
FolderSnapshot SnapshotFolder(const std::string& root = ".");

// Makes the tree under `root` exactly `snapshot`: everything else is removed.
void RestoreFolder(const FolderSnapshot& snapshot, const std::string& root = ".");

// The paths where `actual` and `expected` differ, one line each with short
// excerpts of both sides; empty when they are equal. Keeps failure messages
// readable where the trees hold large files.
std::string FolderDifference(const FolderSnapshot& actual, const FolderSnapshot& expected);

}  // namespace patcher::testing
