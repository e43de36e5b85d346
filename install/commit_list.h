#pragma once

#include <set>
#include <string>
#include <vector>

namespace patcher {

// The suffix of every temporary: a temporary lies beside its target.
inline constexpr char kTemporarySuffix[] = ".updtmp";

inline std::string TemporaryPath(const std::string& target) { return target + kTemporarySuffix; }

// The suffix of the name a replaced target's old file is kept under until
// the commit has passed the version stamp: the way back for every replace.
inline constexpr char kAsideSuffix[] = ".updold";

inline std::string AsidePath(const std::string& target) { return target + kAsideSuffix; }

// The targets whose temporaries the commit puts in place, in container order
// (whole files first, then archives), and the folders made for them. Only
// ever appended to; the rollback removes the temporary of every entry, then
// every folder that is empty, the last made first.
struct CommitList {
  std::vector<std::string> targets;
  std::set<std::string> seen;  // the targets' name keys, for the duplicate test
  // The folders this install made, and those an earlier run of it that was
  // killed had made (from its folder record), each after the one holding it.
  std::vector<std::string> created_folders;
  // Whether the folder record may stand on disk, for the rollback to remove.
  bool folder_record = false;
};

// Appends `target`, before its temporary is created. `key` is the target as
// the host compares names (FileSystem::NameKey): a target whose key was seen
// before raises UnknownFailure, since its second temporary would overwrite
// the first, and the commit would then replace the same file twice.
void AddToCommitList(CommitList& list, const std::string& target, const std::string& key);

}  // namespace patcher
