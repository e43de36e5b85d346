/*
 * Little-endian field access for an executable held as bytes, with rounding for its offsets and
 * sizes. Reads and in-place writes pass through CheckRange, which throws before a byte is touched;
 * the appends grow the buffer and need no check.
 */
#include "tools/patchpack/wrap/pe_bytes.h"

#include <stdexcept>
#include <string>

namespace patchpack::pe {

// The offset test must run first, or the subtraction could wrap. With length 100, offset 98 and
// size 4, 4 > 2 throws; offset 100 with size 0 passes.
void CheckRange(std::size_t length, std::size_t offset, std::size_t size, const char* what) {
  // Written so that no sum can overflow.
  if (offset > length || size > length - offset) {
    throw std::runtime_error(std::string("truncated executable: ") + what + " lies past its end");
  }
}

std::uint16_t ReadU16(const Bytes& bytes, std::size_t offset, const char* what) {
  CheckRange(bytes.size(), offset, 2, what);
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t ReadU32(const Bytes& bytes, std::size_t offset, const char* what) {
  CheckRange(bytes.size(), offset, 4, what);
  return static_cast<std::uint32_t>(bytes[offset]) |
         static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// Overwrites in place and does not extend the buffer; AppendU16 does that.
void WriteU16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  CheckRange(bytes.size(), offset, 2, "a header field");
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void WriteU32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  CheckRange(bytes.size(), offset, 4, "a header field");
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void AppendU16(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void AppendU32(Bytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// `alignment` must be a power of two, since the mask clears its low bits: 0x1234 to 0x200 gives
// 0x1433, then 0x1400. A multiple stays as it is.
std::uint32_t AlignUp(std::uint64_t value, std::uint32_t alignment) {
  const std::uint64_t aligned =
      (value + alignment - 1) & ~static_cast<std::uint64_t>(alignment - 1);
  // The 64-bit sum keeps the carry visible here: 0xFFFFFFFF to 0x200 gives 0x100000000, which
  // would narrow to 0.
  if (aligned > 0xFFFFFFFFu) throw std::runtime_error("the executable would exceed 4 GiB");
  return static_cast<std::uint32_t>(aligned);
}

}  // namespace patchpack::pe
