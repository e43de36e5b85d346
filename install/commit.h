#pragma once

#include <string>
#include <vector>

#include "install/commit_list.h"
#include "install/file_system.h"
#include "payload/message_texts.h"

namespace patcher {

// Puts every temporary of the commit list in place of its target, in list
// order, and then the new version stamp, all or none of them:
// - first every temporary is brought to stable storage (MessageFailure with
//   the write-error text when one cannot be, before any target is touched);
// - then every target, the stamp and every `retired` file is made ready to
//   be replaced or deleted (UnknownFailure when one cannot be, still before
//   any target is touched: a file held open by another program, a target
//   that is a folder);
// - then each target's old file is set aside (AsidePath) and the target
//   replaced; the stamp's temporary is written and replaces the stamp the
//   same way. When any of these steps fails, every replace done so far is
//   taken back from what was set aside, the new files that had no old one
//   are removed, and the failure is raised: the folder holds its old files
//   (UnknownFailure, or MessageFailure with the write-error text when the
//   stamp's temporary could not be written);
// - once the stamp is in place the install has happened: what was set aside
//   is removed.
// A process killed during the commit leaves every target whole, old or new,
// or (where the host renames instead of linking) missing with its old file
// at its aside name; RecoverSetAside heals that on the next run.
void CommitTemporaries(FileSystem& files, const CommitList& commit_list,
                       const std::vector<std::string>& retired, const std::string& stamp_text,
                       const MessageTexts& messages);

// Puts back or removes what an earlier run's commit set aside for each of
// `targets` and the stamp, before this run reads any of them: a target found
// missing gets its old file back, and an aside beside a target that is
// there goes. `targets` are the container's; one that is not confined is
// passed over (the install fails at its record).
void RecoverSetAside(FileSystem& files, const std::vector<std::string>& targets);

}  // namespace patcher
