#pragma once

#include <functional>

#include "install/archive_exclusion_list.h"
#include "install/archive_old_entry.h"
#include "install/archive_pair.h"
#include "install/archive_probe.h"
#include "install/dialog.h"
#include "install/install_worker.h"

namespace patcher {

// What the walk over the old archive's entries needs besides the archives.
struct OldEntryWalk {
  const DialogFlags& flags;         // the cancel request flag, read before each old entry
  LowerCaseName lower_case_name;    // how old entry names are lower-cased
  const ExclusionList& exclusions;  // names not to copy (sorted)
  const ArchiveProbe& probe;        // what the old archive's file told before minizip opened it
};

// Walks the old archive's entries in central-directory order, polling the
// cancel request before each, and hands every entry whose name as the
// rebuild writes it is not excluded to `retain`: the name lower-cased, or
// kept as stored when it is not Windows-1251 text (EntryNameKind). Any directory result but "no
// more entries" means damage, and a damaged archive is never silently cut short: it ends in an
// unknown failure. An old archive that is no more than an end record (nothing open in `archives`)
// holds no entries.
void WalkOldEntries(ArchivePair& archives, const OldEntryWalk& walk,
                    const std::function<void(const OldEntry&)>& retain);

// Whether the rebuild keeps the old entry `entry`: its name, lower-cased in
// place, is not on `exclusions`. The one test of it, for the walk below and
// for the estimate of the rebuilt archive's size.
bool KeepsOldEntry(OldEntry& entry, LowerCaseName lower_case_name, const ExclusionList& exclusions);

// A polling point: the user's cancel request ends the rebuild quietly.
void PollCancel(ArchivePair& archives, const DialogFlags& flags);

}  // namespace patcher
