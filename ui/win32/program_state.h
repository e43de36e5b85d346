#pragma once

// The program's shared state: the message table and the file-function table,
// both filled by start-up before the progress dialog exists and only read
// afterwards, and the two flags the dialog and the install worker share.

#include <minizip/ioapi.h>

#include "install/dialog.h"
#include "ui/message_table.h"

namespace patcher::win32 {

extern MessageTable g_messages;
extern DialogFlags g_flags;
extern zlib_filefunc_def g_file_functions;

}  // namespace patcher::win32
