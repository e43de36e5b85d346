#pragma once

// Little-endian reads and writes inside a byte vector, every one checked
// against its end; a read or write past it throws std::runtime_error naming
// what was being read.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace patchpack::pe {

using Bytes = std::vector<std::uint8_t>;

// Bytes with one stretch left out: `hole_size` bytes at `hole_at`, which the
// caller writes from elsewhere (a payload streamed from its file). Offsets
// after the hole count its bytes.
struct SplitBytes {
  Bytes bytes;
  std::size_t hole_at = 0;
  std::size_t hole_size = 0;
  std::size_t size() const { return bytes.size() + hole_size; }
};

// Throws unless [offset, offset + size) lies inside a block of `length` bytes.
void CheckRange(std::size_t length, std::size_t offset, std::size_t size, const char* what);

std::uint16_t ReadU16(const Bytes& bytes, std::size_t offset, const char* what);
std::uint32_t ReadU32(const Bytes& bytes, std::size_t offset, const char* what);
void WriteU16(Bytes& bytes, std::size_t offset, std::uint16_t value);
void WriteU32(Bytes& bytes, std::size_t offset, std::uint32_t value);
void AppendU16(Bytes& bytes, std::uint16_t value);
void AppendU32(Bytes& bytes, std::uint32_t value);

// `value` rounded up to a multiple of `alignment` (a power of two); throws
// when the result does not fit in 32 bits.
std::uint32_t AlignUp(std::uint64_t value, std::uint32_t alignment);

}  // namespace patchpack::pe
