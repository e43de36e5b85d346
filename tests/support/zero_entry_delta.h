#pragma once

// A large archive entry of zero bytes, and a delta record that writes a few
// bytes over its start: the fixtures of the delta memory checks, whose base
// and result are hundreds of MiB but cost little to make (a stored entry is a
// hole in a sparse file).

#include <cstdint>
#include <string>

namespace patcher::testing {

// The SHA-1 and CRC-32 of `head` followed by zeros up to `size` bytes.
struct ZeroEntryDigest {
  std::string sha1;
  std::uint32_t crc = 0;
};
ZeroEntryDigest DigestOfZeros(std::uint64_t size, const std::string& head = "");

// Writes at the host path `path` an archive of one entry `name` of `size`
// zero bytes, stored (its bytes a hole) or deflated. Throws
// std::runtime_error when it cannot.
void WriteZeroEntryArchive(const std::string& path, const std::string& name, std::uint64_t size,
                           bool deflated);

// The delta record body (from its mark on) that makes `head` followed by the
// zeros after it from `size` zero bytes; with `lanes`, with lane digests of
// that many lanes of the writer's blocks (payload/lane_digests.h).
std::string ZeroEntryDeltaBody(std::uint64_t size, const std::string& head, unsigned lanes = 0);

}  // namespace patcher::testing
