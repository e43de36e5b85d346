#include "tools/patchpack/authoring/container_size.h"

namespace patchpack {

std::uint64_t ContainerSize(const PatchContents& contents) {
  ContainerSizer sizer;
  for (const WholeFile& file : contents.files) sizer.AddFile(file.path, file.Size());
  for (const ArchiveEdit& archive : contents.archives) {
    sizer.AddArchive(archive.path);
    for (const NewEntry& entry : archive.new_entries) sizer.AddEntry(entry.name, entry.Size());
    for (const std::string& name : archive.excluded_names) sizer.AddExcluded(name);
  }
  for (const std::string& path : contents.removals) sizer.AddRemoval(path);
  return sizer.Total();
}

}  // namespace patchpack
