/*
 * Parses delta records for the cursor, which raises on a bad one, and for the scanner, which
 * returns false. Both take the fixed part first, learn from it how much follows, take that too,
 * and hand the adjoining bytes to ParseDeltaRecord as one piece. The record that comes out points
 * into the container for its lane digests and stream, so it must not outlive the container's
 * block.
 */
#include "payload/delta_record.h"

#include <cstring>

#include "delta/delta_stream.h"
#include "payload/failure.h"

namespace patcher {

namespace {

// Little-endian, built from the highest byte down: the bytes 01 02 followed by six zeros give 513.
std::uint64_t LoadUInt64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

std::uint32_t LoadUInt32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

}  // namespace

// Works on fields not yet checked: 8 lanes and a delta size of 1000 give 1 + 2 * 20 * 8 + 1000 =
// 1321.
std::size_t DeltaRecordRestSize(const std::uint8_t* fixed) {
  return DeltaLaneBytes(fixed[64]) + LoadUInt32(fixed + 60);
}

// On false, the record may be partly filled and consumed is left unset, so neither may be used.
bool ParseDeltaRecord(const std::uint8_t* data, std::size_t available, DeltaRecord* record,
                      std::size_t* consumed) {
  if (available < kDeltaRecordFixedSize) return false;
  const std::uint8_t* p = data;
  record->base_size = LoadUInt64(p);
  std::memcpy(record->base_sha1, p + 8, 20);
  record->result_size = LoadUInt64(p + 28);
  std::memcpy(record->result_sha1, p + 36, 20);
  record->result_crc = LoadUInt32(p + 56);
  const std::uint32_t delta_size = LoadUInt32(p + 60);
  record->lanes = p[64];
  const std::size_t lane_bytes = DeltaLaneBytes(record->lanes);
  if (record->lanes > kMaxDeltaLanes) return false;
  if (available - kDeltaRecordFixedSize < lane_bytes) return false;
  const std::size_t head = kDeltaRecordFixedSize + lane_bytes;
  if (record->lanes != 0) {
    record->lane_block_shift = p[kDeltaRecordFixedSize];
    if (record->lane_block_shift < kMinLaneBlockShift ||
        record->lane_block_shift > kMaxLaneBlockShift) {
      return false;
    }
    record->base_lane_sha1 = p + kDeltaRecordFixedSize + 1;
    // The result's digests follow the base's directly; with 8 lanes they start 160 bytes later.
    record->result_lane_sha1 = record->base_lane_sha1 + 20 * record->lanes;
  } else {
    record->lane_block_shift = 0;
    record->base_lane_sha1 = nullptr;
    record->result_lane_sha1 = nullptr;
  }
  // The check of lane_bytes above ensures that head is at most available, so this difference
  // cannot wrap.
  if (available - head < delta_size) return false;
  record->delta = ByteView{data + head, delta_size};
  if (!delta::DeltaIsWellFormed(record->delta.data, record->delta.size, record->base_size,
                                record->result_size)) {
    return false;
  }
  *consumed = head + delta_size;
  return true;
}

DeltaRecord ReadDeltaRecord(ContainerCursor& cursor) {
  const ByteView fixed = cursor.TakeBytes(kDeltaRecordFixedSize);
  const std::size_t rest_size = DeltaRecordRestSize(fixed.data);
  // TakeBytes counts in 32 bits; without this test the cast below would cut a larger sum down to a
  // wrong, smaller count.
  if (rest_size > UINT32_MAX) throw UnknownFailure{};
  const ByteView rest = cursor.TakeBytes(static_cast<std::uint32_t>(rest_size));
  DeltaRecord record;
  std::size_t consumed = 0;
  // The lanes and the stream follow the fixed part where they lie, so the
  // whole record is parsed at once.
  if (!ParseDeltaRecord(fixed.data, kDeltaRecordFixedSize + rest.size, &record, &consumed)) {
    throw UnknownFailure{};
  }
  return record;
}

// A false return can leave the scanner past the fixed part, so a caller cannot resume its walk
// from there.
bool ScanDeltaRecord(ContainerScanner& scanner, DeltaRecord* record) {
  const std::uint8_t* fixed = nullptr;
  const std::uint8_t* rest = nullptr;
  if (!scanner.TakeBytes(kDeltaRecordFixedSize, &fixed)) return false;
  const std::size_t rest_size = DeltaRecordRestSize(fixed);
  if (rest_size > UINT32_MAX || !scanner.TakeBytes(static_cast<std::uint32_t>(rest_size), &rest)) {
    return false;
  }
  std::size_t consumed = 0;
  return ParseDeltaRecord(fixed, kDeltaRecordFixedSize + rest_size, record, &consumed);
}

bool ContainerScanner::SkipRecordBody() {
  std::uint32_t count = 0;
  if (!ReadUInt32(&count)) return false;
  if (count == kDeltaRecordMark) {
    // The fields are dropped, but scanning still checks them, so ContainerIsWellFormed also
    // refuses a container with a malformed delta record.
    DeltaRecord record;
    return ScanDeltaRecord(*this, &record);
  }
  const std::uint8_t* bytes = nullptr;
  return TakeBytes(count, &bytes);
}

}  // namespace patcher
