#pragma once

// The payload inside a file `inspect` is given: a bare payload, a Linux
// patcher carrying one behind its trailer, or a patcher.exe carrying one as
// its "PATCHDATA" 101 resource.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/patchpack/wrap/input_file.h"

namespace patchpack {

struct CarriedPayload {
  std::string carrier;  // "payload", "linux program", "win32 program" or "win64 program"
  std::vector<std::uint8_t> payload;
  // Set for a program that carries no payload: why, in English. The patcher
  // itself fails then with its unknown-error text.
  std::string missing;
};

// Throws std::runtime_error for a Windows executable that cannot be read
// (malformed headers or resources).
CarriedPayload FindCarriedPayload(std::vector<std::uint8_t> file);

// What a Windows program says of itself besides its payload.
struct WindowsProgramFacts {
  std::string target;                  // "win32" or "win64"
  std::uint32_t certificate_size = 0;  // of its certificate table
  bool has_certificate_table = false;  // the entry is set: it carries a signature
  bool has_version_resource = false;
  std::vector<std::pair<std::string, std::string>> version_strings;
  std::string version_problem;  // why the version resource could not be read
};

// The same as FindCarriedPayload for a file left where it is: where the
// payload lies in it, and for a Windows program what else it carries.
struct CarriedPayloadPlace {
  std::string carrier;
  FileRange range;
  std::string missing;
  std::optional<WindowsProgramFacts> windows;
};

// Reads the headers, the trailer or the resource directory, never the
// payload. Throws std::runtime_error for a Windows executable that cannot be
// read, or a file that cannot.
CarriedPayloadPlace LocateCarriedPayload(const InputFile& file);

}  // namespace patchpack
