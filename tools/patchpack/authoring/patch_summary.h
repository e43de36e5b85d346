#pragma once

// The few lines `build` and `diff` print about the patch they made.

#include <cstdio>
#include <string>
#include <vector>

#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack {

// What the patch does, section by section, with counts and bytes (of the
// files and entries once written); one line per archive; when the patch
// carries delta records, "delta files: N (W bytes whole, D as deltas, S
// saved)" and the same for entries, in container bytes; then `notes`, one line each, about how the
// inputs were read. Names are shown as UTF-8.
void PrintSummary(const PatchContents& contents, std::FILE* out,
                  const std::vector<std::string>& notes = {});

}  // namespace patchpack
