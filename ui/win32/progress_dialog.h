#pragma once

#include <atomic>

#include "ui/win32/windows_api.h"

namespace patcher::win32 {

// Sent by the install worker on success, with a SuccessRecord in the second
// parameter: the dialog's thread sets the status text, the button's text and
// the finished flag in this one message, so that a press is handled either
// before all three (a cancel request, too late to stop anything) or after
// them (Close); never between the done text showing and the flag.
constexpr UINT kShowSuccessMessage = WM_APP + 1;

struct SuccessRecord {
  LPCWSTR status_text;
  LPCWSTR button_text;
  std::atomic<bool>* finished;
};

// The progress dialog's procedure. WM_INITDIALOG (the module handle in
// `second`) sets the texts, title and icon, clears both flags and starts the
// install worker; the button (command id 2) asks the worker to stop while the
// install runs and closes the dialog after success; kShowSuccessMessage is the
// worker's success.
INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM first, LPARAM second);

}  // namespace patcher::win32
