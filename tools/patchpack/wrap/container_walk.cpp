#include "tools/patchpack/wrap/container_walk.h"

#include <cstdint>

#include "payload/failure.h"
#include "ui/text_encoding.h"

namespace patchpack {

namespace {

std::string Name(const std::string& stored) { return patcher::Cp1251ToUtf8(stored); }

// One walk for both cursors: the decoded block the patcher reads, and the
// container as it streams out of the decoder.
template <typename Cursor>
void WalkRecords(Cursor& cursor, const RecordSink& record) {
  record("version " + std::to_string(static_cast<std::int32_t>(cursor.ReadUInt32())));
  for (std::string path; !(path = cursor.ReadString()).empty();) {
    const std::uint32_t size = cursor.ReadUInt32();
    cursor.TakeBytes(size);
    record("file " + Name(path) + " " + std::to_string(size));
  }
  for (std::string path; !(path = cursor.ReadString()).empty();) {
    record("archive " + Name(path));
    for (std::string name; !(name = cursor.ReadString()).empty();) {
      const std::uint32_t size = cursor.ReadUInt32();
      cursor.TakeBytes(size);
      record("  add " + Name(name) + " " + std::to_string(size));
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
