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

// The entries of `snapshot` whose path ends with `suffix`.
FolderSnapshot EntriesEndingWith(const FolderSnapshot& snapshot, const std::string& suffix);

}  // namespace patcher::testing
