#pragma once

// Why the patcher would refuse a payload, in English for the author: the
// envelope's layout read from its first bytes, as OpenPayload reads it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace patchpack {

// The envelope's layout: filter flag, properties byte, dictionary size (4),
// unpacked size (8), LZMA stream, SHA-1 (20).
inline constexpr std::size_t kEnvelopeHeaderSize = 14;
inline constexpr std::size_t kEnvelopeDigestSize = 20;
inline constexpr unsigned kLargestPropertiesByte = 9 * 5 * 5 - 1;

// Why OpenPayload refused the payload with the damaged-file text.
inline constexpr char kDamagedReason[] =
    "the SHA-1 at its end does not match its bytes: the file is damaged, cut short, or not a "
    "payload";

std::uint32_t LittleEndian32(const std::uint8_t* bytes);

// Why OpenPayload refused a payload of `size` bytes with the unknown-error
// text; `header` holds its first kEnvelopeHeaderSize bytes when it has them.
std::string UnknownReason(std::uint64_t size, const std::uint8_t* header);

// Why OpenPayload refused the payload with the decoder's text.
std::string DecodingReason(const std::uint8_t* header);

// Whether the envelope is long enough for a header and a digest.
inline bool HoldsHeaderAndDigest(std::uint64_t size) {
  return size > kEnvelopeDigestSize && size - kEnvelopeDigestSize >= kEnvelopeHeaderSize;
}

}  // namespace patchpack
