#pragma once

#include "ui/win32/windows_api.h"

namespace patcher::win32 {

// The progress dialog's procedure. WM_INITDIALOG (the module handle in
// `second`) sets the texts, title and icon, clears both flags and starts the
// install worker; the button (command id 2) asks the worker to stop while the
// install runs and closes the dialog after success.
INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM first, LPARAM second);

}  // namespace patcher::win32
