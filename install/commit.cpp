#include "install/commit.h"

#include "install/version_stamp.h"
#include "payload/failure.h"

namespace patcher {

void CommitTemporaries(FileSystem& files, const CommitList& commit_list,
                       const std::vector<std::string>& retired, const MessageTexts& messages) {
  for (const std::string& target : commit_list.targets) {
    if (!files.SyncFile(TemporaryPath(target))) throw MessageFailure{messages.Text(MsgWriteError)};
  }
  // Every file the install replaces or deletes, the stamp included, must be
  // free to be before the first is touched: a target held open by the game
  // would otherwise fail the commit half-way.
  std::vector<std::string> replaced = commit_list.targets;
  replaced.push_back(kVersionStampPath);
  if (!files.PrepareToChange(replaced, retired)) throw UnknownFailure{};
  for (const std::string& target : commit_list.targets) {
    if (!files.ReplaceFile(TemporaryPath(target), target)) {
      // What was replaced so far stays, so make it durable too.
      files.SyncFolders();
      throw UnknownFailure{};
    }
  }
  files.SyncFolders();
}

}  // namespace patcher
