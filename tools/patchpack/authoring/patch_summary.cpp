/*
 * Prints the totals of a patch section by section, making a fresh pass over the contents for each
 * and leaving them unchanged. The file and archive sections add up Size(), while the delta section
 * counts container bytes, so figures from the two are not meant to be compared.
 */
#include "tools/patchpack/authoring/patch_summary.h"

#include <cstdint>

#include "tools/patchpack/authoring/container_names.h"

namespace patchpack {

namespace {

const char* Plural(std::size_t count, const char* one, const char* many) {
  return count == 1 ? one : many;
}

// What the delta records of one kind carry against the whole bytes they
// stand for, in container bytes (the record after its name).
struct DeltaTally {
  std::size_t count = 0;
  std::uint64_t whole = 0, as_delta = 0;
  // A template because files and entries are separate types that share only the members used here,
  // delta and RecordSize().
  template <typename Record>
  void Add(const Record& record) {
    // Plain records are left out of both sums, so the two cover the same records.
    if (!record.delta) return;
    ++count;
    // Adds 4 for each record: in the example below, 10004 whole bytes from two records mean 9996
    // bytes of results.
    whole += 4 + record.delta->result_size;
    as_delta += record.RecordSize();
  }
};

// "delta files: 2 (10004 bytes whole, 468 as deltas, 9536 saved)".
void PrintDeltaTally(std::FILE* out, const char* kind, const DeltaTally& tally) {
  // Signed, because a delta can be larger than what it replaces: 104 bytes whole against 150 as a
  // delta prints -46, where an unsigned difference would wrap.
  const long long saved =
      static_cast<long long>(tally.whole) - static_cast<long long>(tally.as_delta);
  std::fprintf(out, "delta %s: %zu (%llu bytes whole, %llu as deltas, %lld saved)\n", kind,
               tally.count, static_cast<unsigned long long>(tally.whole),
               static_cast<unsigned long long>(tally.as_delta), saved);
}

}  // namespace

void PrintSummary(const PatchContents& contents, std::FILE* out,
                  const std::vector<std::string>& notes) {
  std::uint64_t file_bytes = 0;
  for (const WholeFile& file : contents.files) file_bytes += file.Size();
  std::size_t entries = 0, excluded = 0;
  std::uint64_t entry_bytes = 0;
  for (const ArchiveEdit& archive : contents.archives) {
    // Counts delta entries along with whole ones.
    entries += archive.new_entries.size();
    excluded += archive.excluded_names.size();
    for (const NewEntry& entry : archive.new_entries) entry_bytes += entry.Size();
  }

  std::fprintf(out, "version %d\n", static_cast<int>(contents.version));
  // The type behind std::uint64_t differs between platforms, so it is cast to the one %llu
  // expects.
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
  DeltaTally file_deltas, entry_deltas;
  for (const WholeFile& file : contents.files) file_deltas.Add(file);
  for (const ArchiveEdit& archive : contents.archives) {
    for (const NewEntry& entry : archive.new_entries) entry_deltas.Add(entry);
  }
  // One delta of either kind brings out both lines, so the other may read 0 throughout.
  if (file_deltas.count + entry_deltas.count > 0) {
    PrintDeltaTally(out, "files", file_deltas);
    PrintDeltaTally(out, "entries", entry_deltas);
  }
  for (const std::string& note : notes) std::fprintf(out, "%s\n", note.c_str());
}

}  // namespace patchpack
