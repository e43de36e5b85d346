#include "install/install_worker.h"

#include <atomic>
#include <string>
#include <vector>

#include "install/archive_rebuild.h"
#include "install/commit.h"
#include "install/commit_list.h"
#include "install/entry_precompression.h"
#include "install/failure_report.h"
#include "install/folder_record.h"
#include "install/free_space_check.h"
#include "install/path_rules.h"
#include "install/temporary_sizes.h"
#include "install/version_stamp.h"
#include "install/whole_file.h"
#include "payload/container_cursor.h"
#include "payload/container_walk.h"
#include "payload/failure.h"
#include "payload/payload_envelope.h"

namespace patcher {

namespace {

// The install from the payload to the success report. Everything it holds,
// the container cursor above all, is released when a failure leaves it.
void RunInstall(InstallContext& context, CommitList& commit_list) {
  const PayloadBytes payload = context.load_payload();
  ContainerCursor cursor = OpenPayload(payload.data, payload.size, context.messages);
  // The whole container is in memory: a malformed one (cut short, or with
  // bytes after its removals) fails here, before any question or write,
  // rather than after the commit.
  const ByteView contents = cursor.Contents();
  if (!ContainerIsWellFormed(contents.data, contents.size, cursor.Length())) {
    throw UnknownFailure{};
  }
  // An earlier run stopped in its commit may have left old files set aside,
  // and (where the host renames them) targets missing: both are healed before
  // anything is read, the stamp included.
  RecoverSetAside(context.files, ContainerTargets(contents.data, contents.size));
  // The new archive entries are compressed on every core from here on, while
  // the worker goes on in its own order; it takes them back as it writes them.
  std::unique_ptr<EntryPrecompressor> precompressed =
      StartPrecompression(contents.data, contents.size);
  const auto patch_version = static_cast<std::int32_t>(cursor.ReadUInt32());

  const VersionStamp stamp = ReadVersionStamp(context.files);
  CheckVersionStamp(context.dialog, context.messages, stamp, patch_version);
  context.dialog.SetStatusText(context.messages.Text(MsgInstalling));

  // Before the first byte is written: an install whose temporaries cannot
  // fit on the disk ends now, as a full disk would end it later, with the
  // game folder untouched.
  const char16_t* write_error = context.messages.Text(MsgWriteError);
  CheckFreeSpace(context.files,
                 EstimateTemporaries(contents, context.files, context.lower_case_name,
                                     VersionStampText(patch_version, stamp.edition).size()),
                 write_error);

  FolderRecord folders(context.files, commit_list, write_error);
  const WholeFileEnv whole_file_env{context.flags, context.files, context.messages, folders};
  for (std::string target = cursor.ReadString(); !target.empty(); target = cursor.ReadString()) {
    WriteWholeFile(target, cursor, commit_list, whole_file_env);
  }

  const ArchiveRebuildEnv archive_env{context.flags,           context.files.ZipFileFunctions(),
                                      context.lower_case_name, context.messages,
                                      precompressed.get(),     &context.files};
  for (std::string archive = cursor.ReadString(); !archive.empty(); archive = cursor.ReadString()) {
    CheckConfinedTarget(archive);
    AddToCommitList(commit_list, archive, context.files.NameKey(archive));
    RebuildArchive(archive, cursor, archive_env);
  }
  // Its work is done: no thread of it may outlive the install, nor still be
  // winding down when the dialog can be closed and the process ends.
  precompressed.reset();

  // The retired files are read before the commit, so that a path among them
  // that leaves the game folder fails while no target is touched yet.
  std::vector<std::string> retired;
  for (std::string path = cursor.ReadString(); !path.empty(); path = cursor.ReadString()) {
    CheckConfinedPath(path);
    retired.push_back(std::move(path));
  }
  CommitTemporaries(context.files, commit_list, retired,
                    VersionStampText(patch_version, stamp.edition), context.messages);

  // Installed, the new stamp included: the retired files go last, so that a
  // failure to delete one costs nothing but the file staying.
  for (const std::string& path : retired) context.files.RemoveFile(path);

  // The folders this install made are its for good now.
  folders.Finish();

  // Every byte was read: the walk above has seen to it, and this stays the
  // test of record.
  if (cursor.Position() != cursor.Length()) throw UnknownFailure{};

  context.dialog.ShowSuccess(context.messages.Text(MsgDone), context.messages.Text(MsgClose),
                             context.flags.finished);
}

}  // namespace

std::uint32_t InstallWorker(InstallContext& context) {
  CommitList commit_list;
  CaughtFailure failure;
  try {
    RunInstall(context, commit_list);
    return 0;
  } catch (...) {
    failure = ClassifyCurrentFailure(context.messages);
  }
  try {
    ReportFailure(context.dialog, failure);
  } catch (...) {
    // The dialog must still end, and the temporaries still go.
  }
  RollBack(context.dialog, context.files, commit_list);
  return 0;
}

}  // namespace patcher
