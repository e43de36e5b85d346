#pragma once

// A delta record: in the place of a whole file's or a new entry's byte
// count, the mark kDeltaRecordMark says that the bytes are made from the old
// ones on the player's disk (the file itself, or the old entry of that name
// in the archive being rebuilt). No record written without deltas can hold
// the mark: that many bytes could not follow it in a container whose length
// is a 32-bit number. After the mark:
//
//   u64  base size        u8[20] base SHA-1
//   u64  result size      u8[20] result SHA-1
//   u32  result CRC-32    (an entry's header needs it before its bytes exist)
//   u32  delta size       the delta stream (delta/delta_format.h)
//   u8   lanes L          0: no lane digests; else 1 to kMaxDeltaLanes, and:
//     u8        lane block shift (kMinLaneBlockShift to kMaxLaneBlockShift)
//     u8[20*L]  the base's lane SHA-1s, lane 0 first (payload/lane_digests.h)
//     u8[20*L]  the result's lane SHA-1s
//   the delta stream
//
// The whole SHA-1s are always there (what the tools show and compare); the
// patcher checks the base and the result by their lanes instead when the
// record has them, on as many cores as there are lanes.

#include <cstddef>
#include <cstdint>

#include "payload/container_cursor.h"
#include "payload/container_scanner.h"
#include "payload/lane_digests.h"

namespace patcher {

inline constexpr std::uint32_t kDeltaRecordMark = 0xFFFFFFFFu;
// The bytes between the mark and the lane digests (or, without lanes, the
// delta stream).
inline constexpr std::size_t kDeltaRecordFixedSize = 8 + 20 + 8 + 20 + 4 + 4 + 1;

// The bytes of the lane part for `lanes` lanes (none for 0).
inline constexpr std::size_t DeltaLaneBytes(unsigned lanes) {
  return lanes == 0 ? 0 : 1 + 2 * 20 * static_cast<std::size_t>(lanes);
}

struct DeltaRecord {
  std::uint64_t base_size = 0;
  std::uint8_t base_sha1[20] = {};
  std::uint64_t result_size = 0;
  std::uint8_t result_sha1[20] = {};
  std::uint32_t result_crc = 0;
  unsigned lanes = 0;  // 0: no lane digests
  unsigned lane_block_shift = 0;
  // lanes x 20 bytes each, where the record lies; null without lanes.
  const std::uint8_t* base_lane_sha1 = nullptr;
  const std::uint8_t* result_lane_sha1 = nullptr;
  ByteView delta;  // the stream, where it lies in the container
};

// The record's bytes after its fixed part (at `fixed`, kDeltaRecordFixedSize
// bytes): the lane digests and the stream.
std::size_t DeltaRecordRestSize(const std::uint8_t* fixed);

// Reads a delta record's fields at `data` (just after the mark) within
// `available` bytes; `*consumed` gets its length. False when it crosses the
// end, its lanes are not as above, or its stream is not well formed for its
// sizes.
bool ParseDeltaRecord(const std::uint8_t* data, std::size_t available, DeltaRecord* record,
                      std::size_t* consumed);

// The cursor's form: the record after a mark just read. A record that is
// not well formed raises an unknown failure.
DeltaRecord ReadDeltaRecord(ContainerCursor& cursor);

// The scanner's form; false when the record is not well formed.
bool ScanDeltaRecord(ContainerScanner& scanner, DeltaRecord* record);

}  // namespace patcher
