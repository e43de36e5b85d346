/*
 * Explains a refusal already made, by repeating the header tests in order until one fits. The last
 * return of each function is what remains when the earlier causes are ruled out, so the order of
 * the tests matters.
 */
#include "tools/patchpack/wrap/payload_reasons.h"

namespace patchpack {

std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
  // Widened before shifting: a byte promotes to int, where 0x80 << 24 would reach the sign bit.
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::string UnknownReason(std::uint64_t size, const std::uint8_t* header) {
  // Must come first, since a shorter payload may not have the header bytes read below.
  if (!HoldsHeaderAndDigest(size)) {
    return "the file holds " + std::to_string(size) +
           " bytes, too few for a payload's header and SHA-1";
  }
  // The upper half of the 8-byte size at offset 6; any bit set there means at least 2^32.
  if (LittleEndian32(header + 10) != 0) {
    return "the header's unpacked size is 4 GiB or more, which the patcher cannot hold";
  }
  return "the header's unpacked size (" + std::to_string(LittleEndian32(header + 6)) +
         " bytes) cannot be allocated";
}

std::string DecodingReason(const std::uint8_t* header) {
  if (header[0] > 1) {
    return "the filter flag is " + std::to_string(header[0]) + "; only 0 and 1 (x86) exist";
  }
  // The limit is 9 * 5 * 5 - 1 = 224, so 225 is the first value refused.
  if (header[1] > kLargestPropertiesByte) {
    return "the LZMA properties byte is " + std::to_string(header[1]) + " (at most " +
           std::to_string(kLargestPropertiesByte) + ")";
  }
  return "the LZMA stream does not decode to the " + std::to_string(LittleEndian32(header + 6)) +
         " bytes its header announces: it is damaged or was not written by patchpack";
}

}  // namespace patchpack
