#pragma once

#include <cstdio>
#include <functional>

#include "install/file_system.h"
#include "payload/payload_source.h"
#include "ui/message_table.h"

namespace patcher {

// The outcomes of the console's progress dialog.
inline constexpr int kDialogClosedAfterSuccess = 1;
inline constexpr int kDialogEndedByWorker = 2;

// Runs the install behind the console dialog in the current directory: shows
// the unpacking text and the Cancel button, clears both flags, starts the
// install worker on a thread of its own and waits until it ends the dialog or
// succeeds. From then on SIGINT and SIGTERM press Cancel. Returns the end code:
// kDialogClosedAfterSuccess once the worker has finished and its thread is
// gone, kDialogEndedByWorker after a failure, a refusal or a cancel.
int RunProgressDialog(const MessageTable& messages, FileSystem& files,
                      std::function<PayloadBytes()> load_payload, std::FILE* out, std::FILE* in);

}  // namespace patcher
