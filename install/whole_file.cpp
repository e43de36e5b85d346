#include "install/whole_file.h"

#include <atomic>

#include "install/path_rules.h"
#include "payload/failure.h"

namespace patcher {

void WriteWholeFile(const std::string& target, ContainerCursor& cursor, CommitList& commit_list,
                    const WholeFileEnv& env) {
  // Polling point: nothing of this file exists yet.
  if (env.flags.cancel_requested.load(std::memory_order_relaxed)) throw QuietAbort{};

  // A path that leaves the game folder fails here, before anything of it is
  // made.
  CheckConfinedTarget(target);
  const std::string temporary = TemporaryPath(target);
  AddToCommitList(commit_list, target, env.files.NameKey(target));
  env.folders.MakeFoldersFor(temporary);

  const MessageFailure write_error{env.messages.Text(MsgWriteError)};
  std::unique_ptr<WritableFile> file = env.files.CreateFile(temporary);
  if (!file) throw write_error;

  const std::uint32_t size = cursor.ReadUInt32();
  const ByteView bytes = cursor.TakeBytes(size);
  // The bytes go out in one write straight from the decoded container.
  if (bytes.size != 0 && !file->Write(bytes.data, bytes.size)) throw write_error;
  if (!file->Close()) throw write_error;
}

}  // namespace patcher
