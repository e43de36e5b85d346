#include "payload/delta_record.h"

#include <cstring>

#include "delta/delta_stream.h"
#include "payload/failure.h"

namespace patcher {

namespace {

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
  if (available - kDeltaRecordFixedSize < delta_size) return false;
  record->delta = ByteView{data + kDeltaRecordFixedSize, delta_size};
  if (!delta::DeltaIsWellFormed(record->delta.data, record->delta.size, record->base_size,
                                record->result_size)) {
    return false;
  }
  *consumed = kDeltaRecordFixedSize + delta_size;
  return true;
}

DeltaRecord ReadDeltaRecord(ContainerCursor& cursor) {
  const ByteView fixed = cursor.TakeBytes(kDeltaRecordFixedSize);
  const std::uint32_t delta_size = LoadUInt32(fixed.data + 60);
  const ByteView stream = cursor.TakeBytes(delta_size);
  DeltaRecord record;
  std::size_t consumed = 0;
  // The stream follows the fixed part where it lies, so the whole record is
  // parsed at once.
  if (!ParseDeltaRecord(fixed.data, kDeltaRecordFixedSize + stream.size, &record, &consumed)) {
    throw UnknownFailure{};
  }
  return record;
}

bool ScanDeltaRecord(ContainerScanner& scanner, DeltaRecord* record) {
  const std::uint8_t* fixed = nullptr;
  const std::uint8_t* stream = nullptr;
  if (!scanner.TakeBytes(kDeltaRecordFixedSize, &fixed)) return false;
  if (!scanner.TakeBytes(LoadUInt32(fixed + 60), &stream)) return false;
  std::size_t consumed = 0;
  return ParseDeltaRecord(fixed, kDeltaRecordFixedSize + LoadUInt32(fixed + 60), record, &consumed);
}

bool ContainerScanner::SkipRecordBody() {
  std::uint32_t count = 0;
  if (!ReadUInt32(&count)) return false;
  if (count == kDeltaRecordMark) {
    DeltaRecord record;
    return ScanDeltaRecord(*this, &record);
  }
  const std::uint8_t* bytes = nullptr;
  return TakeBytes(count, &bytes);
}

}  // namespace patcher
