#pragma once

#include <cstdint>

#include "install/archive_extents.h"
#include "install/archive_old_entry.h"
#include "install/archive_pair.h"
#include "install/archive_probe.h"

namespace patcher {

// Where a retained entry's compressed bytes lie in the old archive, and the
// level minizip reports for it (from flag bits 1 and 2).
struct RetainedEntryPlace {
  int level = 0;
  std::uint64_t data_start = 0;
};

// The general-purpose flag minizip writes for `level`: bit 1 for 8 and 9,
// bit 2 for 2, both for 1, neither otherwise.
std::uint16_t FlagForLevel(int level);

// Checks the old archive's current entry and opens it raw in minizip, which
// reads and checks its local header: the steps every copy of a retained
// entry takes before its bytes are read. The entry stays open; the caller
// closes it with unzCloseCurrentFile once the bytes are read.
//
// Raises, with both archives closed: MessageFailure{write_error} for a
// method other than stored or deflated (minizip's writer would refuse it);
// UnknownFailure for an encrypted entry, a size beyond 32 bits or the
// archive's length, a local header minizip refuses, data that would run past
// the start of the central directory (`probe`), or bytes that overlap those
// of an entry copied before (`extents`).
RetainedEntryPlace OpenRetainedEntry(ArchivePair& archives, const OldEntry& entry,
                                     const ArchiveProbe& probe, EntryExtents& extents,
                                     const char16_t* write_error);

// Copies the old archive's current entry into the temporary archive through
// minizip, without unpacking it: its compressed bytes, method, level bits,
// CRC-32, sizes and date, under the name in `entry` as the walk left it
// (lower-cased, or kept as stored with its marks: OldEntry::KeptNameFlag,
// KeptNameExtra), with zero attributes and no other extra field or comment. The bytes are read in
// one buffer of the entry's size, requested only once the size is known to
// fit in the archive.
//
// Raises as OpenRetainedEntry does, and with UnknownFailure when the bytes
// cannot be read in full, MessageFailure{write_error} when the temporary
// archive cannot take them.
void CopyRetainedEntry(ArchivePair& archives, const OldEntry& entry, const ArchiveProbe& probe,
                       EntryExtents& extents, const char16_t* write_error);

}  // namespace patcher
