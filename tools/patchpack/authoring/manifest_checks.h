#pragma once

// Whether a patch a manifest describes makes sense, as warnings (errors with
// --strict): a patch that changes nothing, a curver.txt it writes that
// disagrees with its version, the removal of a file by which the patcher
// recognises the game folder, and files that should not ship.

#include "tools/patchpack/authoring/diagnostics.h"
#include "tools/patchpack/authoring/manifest_contents.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack {

// `contents` is what ResolveParsedManifest made of `parsed`, without errors.
void CheckManifestPatch(const ParsedManifest& parsed, const PatchContents& contents,
                        Diagnostics& diagnostics);

}  // namespace patchpack
