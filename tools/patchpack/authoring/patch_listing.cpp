#include "tools/patchpack/authoring/patch_listing.h"

#include "tools/patchpack/authoring/container_names.h"

namespace patchpack {

std::vector<std::string> ListPatch(const PatchContents& contents) {
  std::vector<std::string> lines;
  for (const WholeFile& file : contents.files) {
    lines.push_back("file " + Shown(file.path) + " " + std::to_string(file.Size()));
  }
  for (const ArchiveEdit& archive : contents.archives) {
    lines.push_back("archive " + Shown(archive.path));
    for (const NewEntry& entry : archive.new_entries) {
      lines.push_back("  add " + Shown(entry.name) + " " + std::to_string(entry.Size()));
    }
    for (const std::string& name : archive.excluded_names) lines.push_back("  drop " + Shown(name));
  }
  for (const std::string& path : contents.removals) lines.push_back("remove " + Shown(path));
  return lines;
}

}  // namespace patchpack
