#pragma once

// The payload inside a file `inspect` is given: a bare payload, a Linux
// patcher carrying one behind its trailer, or a patcher.exe carrying one as
// its "PATCHDATA" 101 resource.

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace patchpack
