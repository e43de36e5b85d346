/*
 * Turns the contents of a patch into printable lines without changing them: files first, then each
 * archive with its additions ahead of its drops, then removals. A record that carries a delta
 * takes its line from the shared delta formatter instead of the plain line with a size.
 */
#include "tools/patchpack/authoring/patch_listing.h"

#include "tools/patchpack/authoring/container_names.h"
#include "tools/patchpack/writer/delta_line.h"

namespace patchpack {

namespace {

std::string DeltaRecordLine(const std::string& archive, const std::string& name,
                            const DeltaPart& delta) {
  return DeltaLine(archive, name, delta.base_size, delta.base_sha1.data(), delta.result_size,
                   delta.StreamSize());
}

}  // namespace

std::vector<std::string> ListPatch(const PatchContents& contents) {
  std::vector<std::string> lines;
  for (const WholeFile& file : contents.files) {
    if (file.delta) {
      // The empty archive name stands for a file outside any archive; entries pass the path of
      // their archive through the same helper.
      lines.push_back(DeltaRecordLine("", Shown(file.path), *file.delta));
    } else {
      lines.push_back("file " + Shown(file.path) + " " + std::to_string(file.Size()));
    }
  }
  for (const ArchiveEdit& archive : contents.archives) {
    lines.push_back("archive " + Shown(archive.path));
    for (const NewEntry& entry : archive.new_entries) {
      if (entry.delta) {
        lines.push_back(DeltaRecordLine(Shown(archive.path), Shown(entry.name), *entry.delta));
      } else {
        lines.push_back("  add " + Shown(entry.name) + " " + std::to_string(entry.Size()));
      }
    }
    for (const std::string& name : archive.excluded_names) lines.push_back("  drop " + Shown(name));
  }
  for (const std::string& path : contents.removals) lines.push_back("remove " + Shown(path));
  return lines;
}

}  // namespace patchpack
