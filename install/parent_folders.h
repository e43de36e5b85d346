#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "install/file_system.h"

namespace patcher {

// The folders leading to the file `path`, outermost first: every prefix that
// ends before a backslash. Only the backslash separates; a prefix ending in
// ':' (a drive) and the empty prefix are skipped, and the file name itself is
// never one.
std::vector<std::string> ParentFolders(const std::string& path);

// How many of `folders` (outermost first, each inside the one before) exist,
// found with as few questions as a binary search needs: a folder exists only
// where the folder holding it does, so the ones that exist come first.
std::size_t CountExistingFolders(FileSystem& files, const std::vector<std::string>& folders);

// Creates the folders leading to the file `path` that do not exist yet,
// outermost first. `before_making` is told each one just before it is made
// (to record it, so that it is known even if the process dies right after);
// each one this call then creates is appended to `created`. Results are not
// examined beyond that: a real problem surfaces when the file is created.
void CreateParentFolders(FileSystem& files, const std::string& path,
                         const std::function<void(const std::string&)>& before_making,
                         std::vector<std::string>& created);

}  // namespace patcher
