/*
 * Adds up, from names and record sizes alone, the bytes the container will take.
 */
#include "tools/patchpack/authoring/container_size.h"

namespace patchpack {

std::uint64_t ContainerSize(const PatchContents& contents) {
  ContainerSizer sizer;
  for (const WholeFile& file : contents.files) sizer.AddRecord(file.path, file.RecordSize());
  for (const ArchiveEdit& archive : contents.archives) {
    sizer.AddArchive(archive.path);
    for (const NewEntry& entry : archive.new_entries)
      sizer.AddRecord(entry.name, entry.RecordSize());
    for (const std::string& name : archive.excluded_names) sizer.AddExcluded(name);
  }
  // Removing only `a.txt` gives 13 bytes: the fixed 7, 5 for the path and 1 after it.
  for (const std::string& path : contents.removals) sizer.AddRemoval(path);
  return sizer.Total();
}

}  // namespace patchpack
