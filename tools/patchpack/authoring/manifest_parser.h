#pragma once

// Reads the manifest text of `patchpack build`:
//
//   version 12
//   file TARGET <- SOURCE
//   archive TARGET
//     add ENTRY <- SOURCE
//     drop ENTRY
//   remove TARGET
//
// `add` and `drop` belong to the `archive` line above them and must follow it
// (or its other `add` and `drop` lines) directly, blank and comment lines
// aside. Syntax errors go to `diagnostics` as "file:line: reason"; every line
// is read so that one run reports them all.

#include <string>

#include "tools/patchpack/authoring/diagnostics.h"
#include "tools/patchpack/authoring/manifest.h"

namespace patchpack {

Manifest ParseManifest(const std::string& text, const std::string& file_name,
                       Diagnostics& diagnostics);

}  // namespace patchpack
