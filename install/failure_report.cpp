#include "install/failure_report.h"

#include "install/folder_record.h"
#include "payload/failure.h"

namespace patcher {

CaughtFailure ClassifyCurrentFailure(const MessageTexts& messages) noexcept {
  try {
    throw;
  } catch (const MessageFailure& failure) {
    return CaughtFailure{failure.text};
  } catch (const QuietAbort&) {
    return CaughtFailure{};
  } catch (...) {
    return CaughtFailure{messages.Text(MsgUnknownError)};
  }
}

void ReportFailure(Dialog& dialog, const CaughtFailure& failure) {
  if (failure.text != nullptr) dialog.ShowError(failure.text);
}

void RollBack(Dialog& dialog, FileSystem& files, const CommitList& commit_list) noexcept {
  for (const std::string& target : commit_list.targets) {
    try {
      files.RemoveTemporary(TemporaryPath(target));
    } catch (...) {
      // Out of memory for the name: this temporary stays, the rest still go.
    }
  }
  // Each folder was made after the one holding it: the last made goes first.
  for (auto folder = commit_list.created_folders.rbegin();
       folder != commit_list.created_folders.rend(); ++folder) {
    try {
      files.RemoveFolder(*folder);
    } catch (...) {
      // As above: this folder stays, empty.
    }
  }
  if (commit_list.folder_record) {
    try {
      files.RemoveTemporary(kFolderRecordPath);
    } catch (...) {
      // The next run takes the record over and removes its folders if it can.
    }
  }
  dialog.End(2);
}

}  // namespace patcher
