#pragma once

// Zip archives for the authoring tests, with each entry's method and flags
// chosen: stored and deflated entries side by side, UTF-8-flagged names,
// extra fields.

#include <cstdint>
#include <string>
#include <vector>

namespace patchpack::testing {

struct ZipFixtureEntry {
  std::string name;  // stored as these bytes
  std::string bytes;
  int method = 8;            // 0 stored, 8 deflated
  std::uint16_t flags = 0;   // extra general-purpose bits, e.g. 0x800 for a UTF-8 name
  std::string comment = "";  // entry comment; lets two archives differ in bytes only
  std::string extra = "";    // whole extra-field records, local and central
};

// Writes the archive at the host path `path`, creating its folders.
void WriteZip(const std::string& path, const std::vector<ZipFixtureEntry>& entries);

// Zips `folder` (its name and everything below it, folder entries included)
// into the new archive `archive` with Info-ZIP's `zip -r`, the way authors
// make archives of ordinary folders. Run from `folder`'s parent, so entry
// names start with its name.
void ZipFolderWithInfoZip(const std::string& folder, const std::string& archive);

}  // namespace patchpack::testing
