#pragma once

// Two files that differ in their bytes, compared as the game reads them: when
// both are zip archives, entry by entry (see compare_names.h for how their
// names are matched), by their uncompressed bytes; a different compression,
// date, order, comment or extra field is no difference.

#include <cstdint>
#include <filesystem>

#include "tools/patchpack/compare/compare_report.h"

namespace patchpack {

struct ComparedFile {
  std::filesystem::path host;
  std::uint64_t size = 0;
};

// `game` is the game folder's file, `expected` NEW's; both can be read.
// Appends every difference to `report`: the files' bytes, or the entries
// missing, extra, different, unreadable or with a damaged name.
void CompareDifferingFiles(const ComparedFile& game, const ComparedFile& expected,
                           CompareReport& report);

}  // namespace patchpack
