#pragma once

// New archive entries made by a delta record from the old entry of their
// name: where those old entries lie, and the writing of such an entry.

#include <map>
#include <string>
#include <string_view>

#include "install/archive_old_entry.h"
#include "install/archive_pair.h"
#include "install/archive_probe.h"
#include "install/archive_rebuild.h"
#include "install/archive_zip_writer.h"
#include "install/file_system.h"
#include "payload/container_cursor.h"
#include "payload/delta_record.h"

namespace patcher {

// Where an old entry's bytes lie in the old archive.
struct OldEntryData {
  bool stored = false;  // else deflated
  std::uint64_t start = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;  // as the directory tells it
};

// Where the old archive's current entry's bytes lie (its local header read
// through minizip); false when it is none a delta can be made from:
// encrypted, of another method than stored or deflated, too large, or with
// bytes that do not lie before the directory.
bool LocateOldEntryData(ArchivePair& archives, const OldEntry& entry, const ArchiveProbe& probe,
                        OldEntryData* data);

// The old entries that the delta records of one archive record are made
// from, by name: for each name, the first old entry, in directory order,
// whose name as the exclusion list matches it (lower-cased, or kept as
// stored) is that name.
using DeltaBases = std::map<std::string, OldEntryData, std::less<>>;

// The names of the delta entries among the new entries that `cursor` is
// about to read, looked up in the old archive of `archives` (none when it
// is an end record alone). Reads nothing through `cursor`. Raises
// UnknownFailure when the old directory cannot be read; an old entry of a
// delta's name that is encrypted, of another method than stored or
// deflated, or whose bytes do not lie before the directory is left out, so
// that its delta fails as one without a base.
DeltaBases FindDeltaBases(ArchivePair& archives, const ContainerCursor& cursor,
                          const ArchiveProbe& probe, LowerCaseName lower_case_name);

// Writes the new entry `name` from `record`, applied to its old entry in
// `bases` (read from `old_file`), into `writer`, deflated as every new entry
// is. An old entry that is already the result (a killed run's commit put the
// rebuilt archive in place), as its size and directory CRC-32 tell and its
// SHA-1 then proves, is written as it is. Raises, with both archives closed, UnknownFailure when
// there is no such old entry or it is not the record's base, or the result is not the record's
// (SHA-1 and CRC-32); MessageFailure with the write error when the temporary archive does not take
// it; QuietAbort on cancel.
void WriteDeltaEntry(ArchivePair& archives, ZipWriter& writer, ReadableFile& old_file,
                     std::string_view name, const DeltaRecord& record, const DeltaBases& bases,
                     const ArchiveRebuildEnv& env);

}  // namespace patcher
