#include "tools/patchpack/authoring/patch_summary.h"

#include <cstdint>

#include "tools/patchpack/authoring/container_names.h"

namespace patchpack {

namespace {

const char* Plural(std::size_t count, const char* one, const char* many) {
  return count == 1 ? one : many;
}

}  // namespace

void PrintSummary(const PatchContents& contents, std::FILE* out,
                  const std::vector<std::string>& notes) {
  std::uint64_t file_bytes = 0;
  for (const WholeFile& file : contents.files) file_bytes += file.Size();
  std::size_t entries = 0, excluded = 0;
  std::uint64_t entry_bytes = 0;
  for (const ArchiveEdit& archive : contents.archives) {
    entries += archive.new_entries.size();
    excluded += archive.excluded_names.size();
    for (const NewEntry& entry : archive.new_entries) entry_bytes += entry.Size();
  }

  std::fprintf(out, "version %d\n", static_cast<int>(contents.version));
  std::fprintf(out, "whole files: %zu (%llu bytes)\n", contents.files.size(),
               static_cast<unsigned long long>(file_bytes));
  std::fprintf(out, "archives: %zu (%zu new %s, %llu bytes; %zu excluded %s)\n",
               contents.archives.size(), entries, Plural(entries, "entry", "entries"),
               static_cast<unsigned long long>(entry_bytes), excluded,
               Plural(excluded, "name", "names"));
  for (const ArchiveEdit& archive : contents.archives) {
    std::uint64_t bytes = 0;
    for (const NewEntry& entry : archive.new_entries) bytes += entry.Size();
    std::fprintf(out, "  %s: %zu new (%llu bytes), %zu excluded\n", Shown(archive.path).c_str(),
                 archive.new_entries.size(), static_cast<unsigned long long>(bytes),
                 archive.excluded_names.size());
  }
  std::fprintf(out, "removals: %zu\n", contents.removals.size());
  for (const std::string& note : notes) std::fprintf(out, "%s\n", note.c_str());
}

}  // namespace patchpack
