#pragma once

// Reads the manifest text of `patchpack build`:
//
//   version 12
//   file TARGET <- SOURCE [delta OLD_SOURCE]
//   archive TARGET
//     add ENTRY <- SOURCE [delta OLD_SOURCE]
//     drop ENTRY
//   remove TARGET
//
// `add` and `drop` belong to the `archive` line above them and must follow it
// (or its other `add` and `drop` lines) directly, blank and comment lines
// aside. `delta OLD_SOURCE` sends the record as a delta record made from
// OLD_SOURCE, a host file holding the bytes players have (for an entry, the
// old entry's uncompressed bytes). Syntax errors go to `diagnostics` as "file:line: reason"; every
// line is read so that one run reports them all.

#include <string>

#include "tools/patchpack/authoring/diagnostics.h"
#include "tools/patchpack/authoring/manifest.h"

namespace patchpack {

Manifest ParseManifest(const std::string& text, const std::string& file_name,
                       Diagnostics& diagnostics);

}  // namespace patchpack
