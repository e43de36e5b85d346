#include "tools/patchpack/wrap/container_walk.h"

#include <cstdint>

#include <vector>

#include "payload/delta_record.h"
#include "payload/failure.h"
#include "tools/patchpack/writer/delta_line.h"
#include "ui/text_encoding.h"

namespace patchpack {

namespace {

std::string Name(const std::string& stored) { return patcher::Cp1251ToUtf8(stored); }

// A delta record whose stream does not fit its sizes: the patcher refuses the
// container before writing anything.
struct MalformedDelta {
  std::string what;  // the record's path, or archive and entry, as shown
};

// The lanes and the stream after the fixed part; a count no container can
// hold fails as a record cut short.
std::uint32_t RestSize(const std::uint8_t* fixed) {
  const std::size_t rest = patcher::DeltaRecordRestSize(fixed);
  return rest > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(rest);
}

// The record after the mark: its fixed part and its stream, in one block.
std::vector<std::uint8_t> DeltaBytes(patcher::ContainerCursor& cursor) {
  const patcher::ByteView fixed = cursor.TakeBytes(patcher::kDeltaRecordFixedSize);
  const patcher::ByteView rest = cursor.TakeBytes(RestSize(fixed.data));
  std::vector<std::uint8_t> bytes(fixed.data, fixed.data + fixed.size);
  bytes.insert(bytes.end(), rest.data, rest.data + rest.size);
  return bytes;
}

std::vector<std::uint8_t> DeltaBytes(StreamCursor& cursor) {
  std::vector<std::uint8_t> bytes;
  cursor.ReadBytes(patcher::kDeltaRecordFixedSize, &bytes);
  cursor.ReadBytes(RestSize(bytes.data()), &bytes);
  return bytes;
}

// What follows a file's path or an entry's name: a count and the bytes
// ("file PATH SIZE", "  add NAME SIZE"), or a delta record (its own line).
template <typename Cursor>
std::string Body(Cursor& cursor, const std::string& archive, const std::string& name,
                 const std::string& plain) {
  const std::uint32_t size = cursor.ReadUInt32();
  if (size != patcher::kDeltaRecordMark) {
    cursor.TakeBytes(size);
    return plain + " " + std::to_string(size);
  }
  const std::vector<std::uint8_t> bytes = DeltaBytes(cursor);
  patcher::DeltaRecord delta;
  std::size_t consumed = 0;
  if (!patcher::ParseDeltaRecord(bytes.data(), bytes.size(), &delta, &consumed)) {
    throw MalformedDelta{archive.empty() ? name : archive + " entry " + name};
  }
  return DeltaLine(archive, name, delta.base_size, delta.base_sha1, delta.result_size,
                   delta.delta.size);
}

// One walk for both cursors: the decoded block the patcher reads, and the
// container as it streams out of the decoder.
template <typename Cursor>
void WalkRecords(Cursor& cursor, const RecordSink& record) {
  record("version " + std::to_string(static_cast<std::int32_t>(cursor.ReadUInt32())));
  for (std::string path; !(path = cursor.ReadString()).empty();) {
    record(Body(cursor, "", Name(path), "file " + Name(path)));
  }
  for (std::string path; !(path = cursor.ReadString()).empty();) {
    record("archive " + Name(path));
    for (std::string name; !(name = cursor.ReadString()).empty();) {
      record(Body(cursor, Name(path), Name(name), "  add " + Name(name)));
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
  } catch (const MalformedDelta& delta) {
    return "the delta record of " + delta.what +
           " is malformed: its stream does not make its result from its base (it ends at byte " +
           std::to_string(cursor.Position()) + " of " + std::to_string(cursor.Length()) + ")";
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
