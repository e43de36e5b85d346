#pragma once

// The archive record that turns one zip archive into another, for `diff`.
//
// Entries are matched the way the rebuild matches them: by name lower-cased
// as CharLowerA lower-cases it under Windows-1251, and compared by their
// uncompressed bytes. The record's new entries are NEW's added and changed
// entries in NEW's central-directory order, under their lower-cased names
// (the rebuild keeps every name in lower case, and only a lower-case new
// entry replaces the old one); its excluded names are the lower-cased names
// of OLD's entries that NEW no longer has.

#include <filesystem>
#include <string>
#include <vector>

#include "tools/patchpack/authoring/diagnostics.h"
#include "tools/patchpack/authoring/exclude_patterns.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack {

enum class ArchiveDiffKind {
  kWhole,      // not both rebuildable archives: the file travels whole
  kUnchanged,  // equal entry for entry once names are lower-cased: nothing to do
  kEdit,       // `edit` turns OLD into NEW
  kRefused,    // NEW cannot be expressed faithfully; errors are in the diagnostics
};

struct ArchiveDiff {
  ArchiveDiffKind kind = ArchiveDiffKind::kWhole;
  std::string why_whole;            // for kWhole when at least one side is an archive
  ArchiveEdit edit;                 // for kEdit; its path is `stored_path`
  std::size_t lowered_entries = 0;  // new entries whose NEW name had upper-case letters
};

// The two files differ in their bytes. `stored_path` is the container path
// of both. An added or changed entry that `junk` names, or whose name is
// UTF-8 text without the flag that says so (as Info-ZIP on Linux writes
// Cyrillic names), draws a warning.
ArchiveDiff DiffArchive(const std::filesystem::path& old_file,
                        const std::filesystem::path& new_file, const std::string& stored_path,
                        Diagnostics& diagnostics, const std::vector<ExcludePattern>& junk = {});

}  // namespace patchpack
