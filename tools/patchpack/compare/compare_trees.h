#pragma once

// `compare`: a game folder after an install against NEW, as the game sees
// them. Paths are matched without regard to case, as Windows matches them
// (Windows-1251 names lower-cased by the patcher's rule); plain files by
// their bytes; zip archives entry by entry (compare_archives.h). Folders
// count only through the files in them: a patch creates folders only for its
// files and never deletes one, so an empty folder on one side is a note, not
// a difference.

#include <filesystem>
#include <vector>

#include "tools/patchpack/authoring/exclude_patterns.h"
#include "tools/patchpack/compare/compare_report.h"

namespace patchpack {

// The paths left out of both trees unless told otherwise: those `diff`
// leaves out by default, except the rebuild's temporaries, which in a game
// folder are what an install left behind.
std::vector<ExcludePattern> DefaultCompareExcludes();

// Both roots are folders. Paths that `excludes` names are left out of both
// trees, as `diff` leaves them out. Links to files are compared through the
// files they lead to, as the game reads them.
CompareReport CompareTrees(const std::filesystem::path& game_root,
                           const std::filesystem::path& new_root,
                           const std::vector<ExcludePattern>& excludes);

}  // namespace patchpack
