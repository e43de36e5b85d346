#pragma once

#include <cstdint>

#include "install/archive_extents.h"
#include "install/archive_old_entry.h"
#include "install/archive_pair.h"
#include "install/archive_probe.h"

namespace patcher {

// Copies the old archive's current entry into the temporary archive without
// unpacking it: its compressed bytes, method, level bits, CRC-32, sizes and
// date, under the (already lower-cased) name in `entry`, with zero attributes
// and no extra field or comment.
//
// Raises, with both archives closed: MessageFailure{write_error} when the
// temporary archive cannot take the entry (a method other than stored or
// deflated, or a failing write); UnknownFailure when the old entry cannot be
// read in full, when its data would run past the start of the central
// directory (`probe`), or when its bytes overlap those of an entry copied
// before (`extents`). The copy buffer is requested only once its size is
// known to fit in the archive.
void CopyRetainedEntry(ArchivePair& archives, const OldEntry& entry, const ArchiveProbe& probe,
                       EntryExtents& extents, const char16_t* write_error);

}  // namespace patcher
