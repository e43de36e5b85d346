#pragma once

// How `inspect` and `diff --verbose` show a delta record, so that the two
// lists can be compared line for line:
//
//   delta PATH BASE -> RESULT bytes (delta N bytes, base sha1 HEX)
//   delta ARCHIVE entry NAME BASE -> RESULT bytes (delta N bytes, base sha1 HEX)
//
// BASE is the size the old file or entry must have, HEX its SHA-1; RESULT is
// the size of what the record makes, N the delta stream's size.

#include <cstdint>
#include <string>

namespace patchpack {

// `archive` is empty for a whole file; names are as they are to be shown.
std::string DeltaLine(const std::string& archive, const std::string& name, std::uint64_t base_size,
                      const std::uint8_t* base_sha1, std::uint64_t result_size,
                      std::uint64_t delta_size);

}  // namespace patchpack
