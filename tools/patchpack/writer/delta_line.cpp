/*
 * Renders a delta record's names, sizes and base SHA-1 as one line of text, working from the
 * values passed in alone.
 */
#include "tools/patchpack/writer/delta_line.h"

#include <cstdio>

namespace patchpack {

std::string DeltaLine(const std::string& archive, const std::string& name, std::uint64_t base_size,
                      const std::uint8_t* base_sha1, std::uint64_t result_size,
                      std::uint64_t delta_size) {
  std::string hex;
  for (int i = 0; i < 20; ++i) {
    char digits[4];
    // The zero padding keeps every byte two digits wide, so 0x0a gives 0a and the 20 bytes 40
    // characters.
    std::snprintf(digits, sizeof digits, "%02x", base_sha1[i]);
    hex += digits;
  }
  const std::string what = archive.empty() ? name : archive + " entry " + name;
  return "delta " + what + " " + std::to_string(base_size) + " -> " + std::to_string(result_size) +
         " bytes (delta " + std::to_string(delta_size) + " bytes, base sha1 " + hex + ")";
}

}  // namespace patchpack
