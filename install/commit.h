#pragma once

#include <string>
#include <vector>

#include "install/commit_list.h"
#include "install/file_system.h"
#include "payload/message_texts.h"

namespace patcher {

// Puts every temporary of the commit list in place of its target, in list
// order. First every temporary is brought to stable storage (MessageFailure
// with the write-error text when one cannot be, before any target is
// touched); then every target, the version stamp and every `retired` file
// is made ready to be replaced or deleted (UnknownFailure when one cannot
// be, still before any target is touched: a file held open by another
// program, a target that is a folder); then each target is replaced in one
// step, so that a crash leaves it holding its old or its new bytes, never
// neither. A failed replace raises UnknownFailure and leaves that target as
// it was; the targets before it are committed, those after it keep only
// their temporaries.
void CommitTemporaries(FileSystem& files, const CommitList& commit_list,
                       const std::vector<std::string>& retired, const MessageTexts& messages);

}  // namespace patcher
