#include "install/commit.h"

#include "payload/failure.h"

namespace patcher {

void CommitTemporaries(FileSystem& files, const CommitList& commit_list,
                       const MessageTable& messages) {
  for (const std::string& target : commit_list.targets) {
    if (!files.SyncFile(TemporaryPath(target))) throw MessageFailure{messages.Text(MsgWriteError)};
  }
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
