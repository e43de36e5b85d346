/*
 * Walks a container's records in stored order and turns them into plain lists: the version, the
 * whole files, the archives with their added and dropped names, and the removals. An empty name
 * ends each list, so the cursor must stand at the version number on entry.
 */
#include "tools/patchpack/check/container_records.h"

#include <cstring>

#include "payload/delta_record.h"

namespace patchpack {

namespace {

// The rest of one record after its name: a byte count and the bytes, or a
// delta record.
SizedName ReadSized(patcher::ContainerCursor& cursor, std::string name) {
  SizedName sized{std::move(name)};
  const std::uint32_t size = cursor.ReadUInt32();
  // The same number is either a length or the mark, so a plain record cannot be kDeltaRecordMark
  // bytes long.
  if (size == patcher::kDeltaRecordMark) {
    const patcher::DeltaRecord record = patcher::ReadDeltaRecord(cursor);
    sized.size = record.result_size;
    sized.delta = true;
    sized.base_size = record.base_size;
    std::memcpy(sized.base_sha1, record.base_sha1, sizeof sized.base_sha1);
    std::memcpy(sized.result_sha1, record.result_sha1, sizeof sized.result_sha1);
  } else {
    // The bytes are not kept, but the call must stay: it moves the cursor on to the next name.
    cursor.TakeBytes(size);
    sized.size = size;
  }
  return sized;
}

}  // namespace

ContainerRecords ReadContainerRecords(patcher::ContainerCursor& cursor) {
  ContainerRecords records;
  records.version = static_cast<std::int32_t>(cursor.ReadUInt32());
  for (std::string path = cursor.ReadString(); !path.empty(); path = cursor.ReadString()) {
    records.files.push_back(ReadSized(cursor, std::move(path)));
  }
  for (std::string path = cursor.ReadString(); !path.empty(); path = cursor.ReadString()) {
    ArchiveRecord archive;
    archive.path = std::move(path);
    // Both lists are there for each archive: one with nothing added still holds the empty name
    // that ends this loop.
    for (std::string name = cursor.ReadString(); !name.empty(); name = cursor.ReadString()) {
      archive.added.push_back(ReadSized(cursor, std::move(name)));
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
