#pragma once

// The delta stream: how a delta record's new bytes (the result) are made from
// the old bytes on the player's disk (the base). All of it is read from the
// decoded container, which the container's LZMA has compressed already; so
// the stream keeps its parts apart (operations, byte differences, literal
// bytes), each of which compresses well on its own.
//
//   u8      filter         kFilterNone, or kFilterX86: the operations make
//                          the x86 branch-converted form of the result from
//                          the converted form of the base (both converted
//                          from offset 0), and the result is that form
//                          converted back. Only for a base of at most
//                          kFilteredBaseLimit bytes.
//                          kFilterX64: the same with the x86-64 conversion
//                          (x64_filter.h: displacements of RIP-relative LEA,
//                          MOV and CMP made absolute) applied before
//                          the x86 branch conversion, and undone after it.
//   varint  control size, diff size, extra size   (bytes of the three parts)
//   control the operations
//   diff    one byte per byte of every kAdd
//   extra   the bytes of every kInsert
//
// Each operation is one varint v: its kind is v & 3, its count n = v >> 2.
//   kAdd n     n bytes of the base from the position, each plus the next
//              diff byte (modulo 256); the position moves on by n.
//   kCopy n    n bytes of the base from the position, as they are; the
//              position moves on by n.
//   kInsert n  the next n bytes of the extra part.
//   kSeek n    the position moves by the zigzag-decoded n (n & 1 ? -(n >> 1)
//              - 1 : n >> 1).
// The position starts at 0 and stays within [0, base size]; no read passes
// the base's end. A well-formed stream uses each part to its last byte and
// makes exactly the result's size; a zero count is allowed. Varints are
// little-endian base 128 (LEB128), at most 10 bytes, below 2^64.
//
// A stream whose first byte is kLzmaOnBase is LZMA data instead, decoded as
// if the decoder had already made the base:
//
//   u8      kLzmaOnBase
//   u8      filter         kFilterNone, kFilterX86 or kFilterX64: the LZMA
//                          data makes the converted form of the result, and
//                          the dictionary holds the converted form of the
//                          base, both converted from offset 0 as above (the
//                          same converters and kFilteredBaseLimit).
//   u8      properties     (pb * 5 + lp) * 9 + lc, with lc + lp <= 4 and
//                          pb <= 4, so that the literal probabilities stay
//                          small (at most 24 KiB).
//   u32     dictionary W   little-endian, kLzmaOnBaseDictionaryMin <= W <=
//                          kLzmaOnBaseDictionaryLimit.
//   ...     raw LZMA data to the stream's end, without an end marker. It
//           decodes to exactly the result's size as if the decoder had
//           produced the base's bytes already: the dictionary holds the
//           base's last min(W, base size) bytes, literal positions continue
//           from the base's size (modulo 2^32), the byte before the first
//           is the base's last, and no match reaches before the base's first
//           byte or further back than W. All of the data is used.

#include <cstddef>
#include <cstdint>

namespace patcher::delta {

inline constexpr std::uint8_t kFilterNone = 0;
inline constexpr std::uint8_t kFilterX86 = 1;
inline constexpr std::uint8_t kFilterX64 = 2;
// Not a filter: the first byte of a stream of LZMA data on the base.
inline constexpr std::uint8_t kLzmaOnBase = 3;

// The bounds of an LZMA stream's dictionary. The applier holds the whole
// dictionary, so the limit bounds its memory: with 32 MiB, its few MiB of
// blocks and the 26 MiB a Windows program holds under Wine before it reads
// the patch, an install stays within 64 MiB besides the container.
inline constexpr std::uint32_t kLzmaOnBaseDictionaryMin = std::uint32_t{1} << 12;
inline constexpr std::uint32_t kLzmaOnBaseDictionaryLimit = std::uint32_t{32} << 20;
// The bytes before the LZMA data: kind, filter, properties, dictionary.
inline constexpr std::size_t kLzmaOnBaseHeaderSize = 7;

// The largest base a filtered stream may have: the converters count offsets
// in 32 bits. The applier converts the base block by block from checkpoints
// (filtered_base.h), so its memory does not grow with the base.
inline constexpr std::uint64_t kFilteredBaseLimit = (std::uint64_t{1} << 32) - 1;

enum class Op : std::uint8_t { kAdd = 0, kCopy = 1, kInsert = 2, kSeek = 3 };

// Reads one varint from [*p, end); false, moving nothing, when it is cut
// short, longer than 10 bytes or not below 2^64.
inline bool ReadVarint(const std::uint8_t** p, const std::uint8_t* end, std::uint64_t* value) {
  std::uint64_t result = 0;
  const std::uint8_t* q = *p;
  for (unsigned shift = 0; shift < 70; shift += 7) {
    if (q == end) return false;
    const std::uint8_t byte = *q++;
    const std::uint64_t bits = byte & 0x7F;
    if (shift == 63 && bits > 1) return false;
    result |= bits << shift;
    if ((byte & 0x80) == 0) {
      *value = result;
      *p = q;
      return true;
    }
  }
  return false;
}

inline std::uint64_t ZigZag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

inline std::int64_t UnZigZag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

}  // namespace patcher::delta
