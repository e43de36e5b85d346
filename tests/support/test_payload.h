#pragma once

#include <cstdint>
#include <vector>

#include "tools/patchpack/writer/payload_writer.h"

namespace patcher::testing {

// A payload as the authoring tool writes it, with a small dictionary so that
// tests stay quick.
std::vector<std::uint8_t> MakePayload(const std::vector<std::uint8_t>& container);
std::vector<std::uint8_t> MakePayload(const patchpack::PatchContents& contents);

}  // namespace patcher::testing
