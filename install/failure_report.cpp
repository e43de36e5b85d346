#include "install/failure_report.h"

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
  dialog.End(2);
}

}  // namespace patcher
