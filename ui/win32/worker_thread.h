#pragma once

#include "ui/win32/windows_api.h"

namespace patcher::win32 {

// The install worker's thread entry; `dialog` is the progress dialog's window
// handle. Returns 0.
DWORD WINAPI InstallWorkerThread(LPVOID dialog);

}  // namespace patcher::win32
