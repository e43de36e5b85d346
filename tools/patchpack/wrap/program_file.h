#pragma once

// Whole files in and out for the wrap and inspect commands. Paths are UTF-8.

#include <cstdint>
#include <string>
#include <vector>

namespace patchpack {

// The bytes of the file at `path`; throws std::runtime_error with the reason.
std::vector<std::uint8_t> ReadBinaryFile(const std::string& path);

// Writes `bytes` to `path` through a temporary in the same folder that is
// renamed into place, so that a failure never leaves a half-written program
// and OUT may be the stub itself. `executable` gives it mode 0755. Throws
// std::runtime_error with the reason.
void WriteProgramFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      bool executable);

// The folder of the running program ("/proc/self/exe"; on Windows the module's
// file name), in UTF-8 without a trailing slash; empty when unknown.
std::string RunningProgramFolder();

}  // namespace patchpack
