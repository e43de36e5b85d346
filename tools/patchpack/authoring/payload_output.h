#pragma once

// Writing the finished patch: container, envelope and file, with progress on
// a terminal and the lines that identify the result.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/patchpack/authoring/diagnostics.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack {

// Builds the container, compresses it into a payload (filter flag 1 when
// `x86_filter`; otherwise the writer's defaults, as the shipped payload is
// written), writes it to `output` through a temporary file beside it, and
// prints "payload: PATH (N bytes)", "container: N bytes" and "sha1: HEX" to
// `out`. Compression progress goes to stderr when it is a terminal. Returns
// false, with the reason on stderr, when the payload cannot be made or
// written.
bool WritePayloadFile(const PatchContents& contents, bool x86_filter,
                      const std::filesystem::path& output, std::FILE* out);

// The end of `build` and `diff` (`command` names it in messages): prints the
// diagnostics to stderr; with any error writes nothing and returns 1;
// otherwise prints the summary of `contents` with `summary_notes`, writes the
// payload as WritePayloadFile does and returns 0, or 1 when that fails.
int FinishPatchCommand(const char* command, const PatchContents& contents,
                       const Diagnostics& diagnostics, bool x86_filter,
                       const std::filesystem::path& output,
                       const std::vector<std::string>& summary_notes = {});

}  // namespace patchpack
