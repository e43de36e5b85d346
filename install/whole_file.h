#pragma once

#include <string>

#include "install/commit_list.h"
#include "install/dialog.h"
#include "install/file_system.h"
#include "install/folder_record.h"
#include "payload/container_cursor.h"
#include "payload/message_texts.h"

namespace patcher {

// What writing whole files needs besides the container.
struct WholeFileEnv {
  const DialogFlags& flags;
  FileSystem& files;
  const MessageTexts& messages;
  FolderRecord& folders;  // makes and records the folders a file needs
};

// Writes the whole file for `target` (just read from the container) into its
// temporary: the rest of its record, a byte count and the bytes, or a delta
// record made from the target's old file, is read through `cursor`. The
// target joins the commit list before anything of it is created, and its
// missing folders are made. Raises QuietAbort when cancel was requested,
// UnknownFailure when the target is no confined path or names a target
// again, or a delta's old file or result is not the record's, MessageFailure
// with the write-error text when the temporary (or the record of its
// folders) cannot be created, written or closed; the temporary is closed
// whenever this returns or raises.
void WriteWholeFile(const std::string& target, ContainerCursor& cursor, CommitList& commit_list,
                    const WholeFileEnv& env);

}  // namespace patcher
