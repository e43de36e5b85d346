#include "tools/patchpack/check/container_records.h"

namespace patchpack {

ContainerRecords ReadContainerRecords(patcher::ContainerCursor& cursor) {
  ContainerRecords records;
  records.version = static_cast<std::int32_t>(cursor.ReadUInt32());
  for (std::string path = cursor.ReadString(); !path.empty(); path = cursor.ReadString()) {
    const std::uint32_t size = cursor.ReadUInt32();
    cursor.TakeBytes(size);
    records.files.push_back({std::move(path), size});
  }
  for (std::string path = cursor.ReadString(); !path.empty(); path = cursor.ReadString()) {
    ArchiveRecord archive;
    archive.path = std::move(path);
    for (std::string name = cursor.ReadString(); !name.empty(); name = cursor.ReadString()) {
      const std::uint32_t size = cursor.ReadUInt32();
      cursor.TakeBytes(size);
      archive.added.push_back({std::move(name), size});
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
