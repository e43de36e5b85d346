#pragma once

// The few lines `build` and `diff` print about the patch they made.

#include <cstdio>

#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack {

// What the patch does, section by section, with counts and bytes; one line
// per archive. Names are shown as UTF-8.
void PrintSummary(const PatchContents& contents, std::FILE* out);

}  // namespace patchpack
