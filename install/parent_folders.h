#pragma once

#include <string>

#include "install/file_system.h"

namespace patcher {

// Creates every folder leading to the file `path`, outermost first, ignoring
// results (they usually exist; a real problem surfaces when the file is
// created). Only the backslash separates; a prefix ending in ':' (a drive) and
// the empty prefix are skipped, and the file name itself is never created.
void CreateParentFolders(FileSystem& files, const std::string& path);

}  // namespace patcher
