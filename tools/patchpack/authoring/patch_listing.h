#pragma once

// `diff --verbose`: every record the patch carries, one line each, in the
// lines `inspect` prints for the payload (so the two can be compared).

#include <string>
#include <vector>

#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack {

// "file PATH SIZE", "archive PATH" with "  add NAME SIZE" and "  drop NAME"
// below it, "remove PATH", a delta record's line (delta_line.h) in the place
// of its file or add line, in container order; the version line is left out
// (the summary starts with it). Names are their stored bytes shown as UTF-8.
std::vector<std::string> ListPatch(const PatchContents& contents);

}  // namespace patchpack
