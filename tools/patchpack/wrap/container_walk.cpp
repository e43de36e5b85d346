#include "tools/patchpack/wrap/container_walk.h"

#include <cstdint>

#include "payload/delta_record.h"
#include "payload/failure.h"
#include "ui/text_encoding.h"

namespace patchpack {

namespace {

std::string Name(const std::string& stored) { return patcher::Cp1251ToUtf8(stored); }

// The size a record's body makes after its name: its byte count, whose bytes
// it skips, or for a delta record (payload/delta_record.h) the result's
// size, said with the base's.
template <typename Cursor>
std::string RecordSize(Cursor& cursor) {
  const std::uint32_t size = cursor.ReadUInt32();
  if (size != patcher::kDeltaRecordMark) {
    cursor.TakeBytes(size);
    return std::to_string(size);
  }
  const auto read64 = [&cursor] {
    const std::uint64_t low = cursor.ReadUInt32();
    return low | std::uint64_t{cursor.ReadUInt32()} << 32;
  };
  const std::uint64_t base_size = read64();
  cursor.TakeBytes(20);
  const std::uint64_t result_size = read64();
  cursor.TakeBytes(20 + 4);
  cursor.TakeBytes(cursor.ReadUInt32());
  return std::to_string(result_size) + " by delta from " + std::to_string(base_size);
}

// One walk for both cursors: the decoded block the patcher reads, and the
// container as it streams out of the decoder.
template <typename Cursor>
void WalkRecords(Cursor& cursor, const RecordSink& record) {
  record("version " + std::to_string(static_cast<std::int32_t>(cursor.ReadUInt32())));
  for (std::string path; !(path = cursor.ReadString()).empty();) {
    record("file " + Name(path) + " " + RecordSize(cursor));
  }
  for (std::string path; !(path = cursor.ReadString()).empty();) {
    record("archive " + Name(path));
    for (std::string name; !(name = cursor.ReadString()).empty();) {
      record("  add " + Name(name) + " " + RecordSize(cursor));
    }
    for (std::string name; !(name = cursor.ReadString()).empty();) record("  drop " + Name(name));
  }
  for (std::string path; !(path = cursor.ReadString()).empty();) record("remove " + Name(path));
}

template <typename Cursor>
std::string Walk(Cursor& cursor, const RecordSink& record) {
  try {
    WalkRecords(cursor, record);
  } catch (const patcher::UnknownFailure&) {
    return "the container ends inside a record (at byte " + std::to_string(cursor.Position()) +
           " of " + std::to_string(cursor.Length()) + ")";
  }
  // The patcher's success test: the removal list must end the container.
  if (cursor.Position() != cursor.Length()) {
    const std::uint32_t left = cursor.Length() - cursor.Position();
    return std::to_string(left) + (left == 1 ? " byte follows" : " bytes follow") +
           " the removal list, which must end the container";
  }
  return std::string();
}

}  // namespace

std::string WalkContainer(patcher::ContainerCursor& cursor, const RecordSink& record) {
  return Walk(cursor, record);
}

std::string WalkContainer(StreamCursor& cursor, const RecordSink& record) {
  return Walk(cursor, record);
}

}  // namespace patchpack
