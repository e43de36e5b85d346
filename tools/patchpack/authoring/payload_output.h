#pragma once

// Writing the finished patch: container, envelope and file, with progress on
// stderr and the lines that identify the result.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/patchpack/authoring/diagnostics.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack {

// What `build` and `diff` let the author choose about the envelope.
struct PayloadSettings {
  bool x86_filter = false;                     // --bcj: filter flag 1
  int level = EnvelopeOptions::kDefaultLevel;  // --level N
};

// The value of `--level`: "" and the level set, or the usage error.
std::string ParseLevel(const std::string& text, int* level);

// Streams the container of `contents` (record bytes read from their sources
// as the encoder reaches them) through the encoder into `output`, by way of
// a temporary file beside it, and prints "payload: PATH (N bytes)",
// "container: N bytes" and "sha1: HEX" to `out`. The envelope is the one the
// shipped payload has (properties 0x5D, 32 MiB dictionary, no end marker),
// with filter flag 1 when `settings.x86_filter`. Compression progress goes to
// stderr (see progress_meter.h). Returns false, with the reason on stderr,
// when the payload cannot be made or written.
bool WritePayloadFile(const PatchContents& contents, const PayloadSettings& settings,
                      const std::filesystem::path& output, std::FILE* out);

// The end of `build` and `diff` (`command` names it in messages): prints the
// diagnostics to stderr; with any error writes nothing and returns 1;
// otherwise prints the summary of `contents` with `summary_notes`, writes the
// payload as WritePayloadFile does and returns 0, or 1 when that fails.
int FinishPatchCommand(const char* command, const PatchContents& contents,
                       const Diagnostics& diagnostics, const PayloadSettings& settings,
                       const std::filesystem::path& output,
                       const std::vector<std::string>& summary_notes = {});

}  // namespace patchpack
