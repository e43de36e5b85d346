#pragma once

#include "install/commit_list.h"
#include "install/dialog.h"
#include "install/file_system.h"
#include "payload/message_texts.h"

namespace patcher {

// What the top of the worker caught, reduced to what the user is shown: the
// box's text, or none for a quiet abort.
struct CaughtFailure {
  const char16_t* text = nullptr;
};

// Classifies the exception being handled; call it only inside a catch
// clause. MessageFailure shows its own text, QuietAbort nothing, and
// UnknownFailure and every other exception (out of memory included) the
// unknown-error text.
CaughtFailure ClassifyCurrentFailure(const MessageTexts& messages) noexcept;

// Shows the failure's box, if it has one; returns when it is dismissed.
void ReportFailure(Dialog& dialog, const CaughtFailure& failure);

// Removes the temporary of every commit-list entry (a temporary never made,
// or already put in place, is simply not there), then each folder the
// install made that is empty, the innermost first, and the folder record,
// then ends the dialog with 2. A folder that holds anything stays, and so
// does every folder that was there before. Every file of the install is
// closed by now. Never throws.
void RollBack(Dialog& dialog, FileSystem& files, const CommitList& commit_list) noexcept;

}  // namespace patcher
