#include "install/whole_file.h"

#include <atomic>

#include "install/delta_application.h"
#include "install/delta_bases.h"
#include "install/path_rules.h"
#include "payload/delta_record.h"
#include "payload/failure.h"

namespace patcher {

namespace {

// Makes the file's new bytes from its old ones on disk into the temporary
// `file`: the target itself is the base, and must be the record's base, byte
// for byte, or already its result (a killed run's commit replaced it), which
// is then copied into a temporary made anew.
void WriteFromDelta(const std::string& target, const std::string& temporary,
                    const DeltaRecord& record, std::unique_ptr<WritableFile>& file,
                    const WholeFileEnv& env, const MessageFailure& write_error) {
  std::unique_ptr<ReadableFile> old_file = env.files.OpenForReading(target);
  std::uint64_t size = 0;
  // A missing base is not the file the delta was made from: a modded,
  // damaged or other version of the game.
  if (!old_file || !old_file->Size(&size)) throw UnknownFailure{};
  FileRangeBase base(*old_file, 0, size);
  const auto write = [&file](const std::uint8_t* data, std::size_t n) {
    return file->Write(data, n);
  };
  const std::atomic<bool>* cancel = &env.flags.cancel_requested;
  DeltaOutcome outcome = DeltaOutcome::kBaseDiffers;
  if (size == record.base_size) outcome = ApplyDeltaRecord(record, base, write, false, cancel);
  if (outcome == DeltaOutcome::kBaseDiffers && size == record.result_size) {
    file.reset();
    file = env.files.CreateFile(temporary);
    if (!file) throw write_error;
    outcome = CopyIfResult(record, base, size, write, false, cancel);
  }
  if (outcome != DeltaOutcome::kDone) RaiseDeltaOutcome(outcome, write_error.text);
}

}  // namespace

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
  if (size == kDeltaRecordMark) {
    WriteFromDelta(target, temporary, ReadDeltaRecord(cursor), file, env, write_error);
    if (!file->Close()) throw write_error;
    return;
  }
  const ByteView bytes = cursor.TakeBytes(size);
  // The bytes go out in one write straight from the decoded container.
  if (bytes.size != 0 && !file->Write(bytes.data, bytes.size)) throw write_error;
  if (!file->Close()) throw write_error;
}

}  // namespace patcher
