#pragma once

// The archive record that turns one zip archive into another, for `diff`.
//
// Entries are matched the way the rebuild matches them: by the name it
// writes for a kept entry (RebuiltName: lower-cased as CharLowerA
// lower-cases it under Windows-1251, or as stored when the name is not
// Windows-1251 text), and compared by their uncompressed bytes. The record's
// new entries are NEW's added and changed entries in NEW's central-directory
// order, under those names (only a new entry of the name the rebuild gives
// the old one replaces it); its excluded names are those names of OLD's
// entries that NEW no longer has. A changed entry names OLD's entry of its
// name as its base, from which it may go as a delta.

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
// of both. An added or changed entry that `junk` names draws a warning, and
// so does an added, changed or kept entry whose name is not Windows-1251
// text (NameWarning: UTF-8, as Info-ZIP on Linux writes Cyrillic names, and
// the like), which the game would not find.
ArchiveDiff DiffArchive(const std::filesystem::path& old_file,
                        const std::filesystem::path& new_file, const std::string& stored_path,
                        Diagnostics& diagnostics, const std::vector<ExcludePattern>& junk = {});

}  // namespace patchpack
