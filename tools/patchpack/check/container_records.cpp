#include "tools/patchpack/check/container_records.h"

#include "payload/delta_record.h"

namespace patchpack {

namespace {

// A count and the bytes, or a delta record.
SizedName ReadBody(patcher::ContainerCursor& cursor, std::string name) {
  const std::uint32_t size = cursor.ReadUInt32();
  if (size == patcher::kDeltaRecordMark) {
    return {std::move(name), patcher::ReadDeltaRecord(cursor).result_size, true};
  }
  cursor.TakeBytes(size);
  return {std::move(name), size, false};
}

}  // namespace

ContainerRecords ReadContainerRecords(patcher::ContainerCursor& cursor) {
  ContainerRecords records;
  records.version = static_cast<std::int32_t>(cursor.ReadUInt32());
  for (std::string path = cursor.ReadString(); !path.empty(); path = cursor.ReadString()) {
    records.files.push_back(ReadBody(cursor, std::move(path)));
  }
  for (std::string path = cursor.ReadString(); !path.empty(); path = cursor.ReadString()) {
    ArchiveRecord archive;
    archive.path = std::move(path);
    for (std::string name = cursor.ReadString(); !name.empty(); name = cursor.ReadString()) {
      archive.added.push_back(ReadBody(cursor, std::move(name)));
    }
    for (std::string name = cursor.ReadString(); !name.empty(); name = cursor.ReadString()) {
      archive.excluded.push_back(std::move(name));
    }
    records.archives.push_back(std::move(archive));
  }
  for (std::string path = cursor.ReadString(); !path.empty(); path = cursor.ReadString()) {
    records.removals.push_back(std::move(path));
  }
  return records;
}

}  // namespace patchpack
