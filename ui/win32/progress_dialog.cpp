#include "ui/win32/progress_dialog.h"

#include <atomic>

#include "ui/win32/dialog_ids.h"
#include "ui/win32/program_state.h"
#include "ui/win32/system_functions.h"
#include "ui/win32/worker_thread.h"

namespace patcher::win32 {

namespace {

LPCWSTR Text(MessageId id) { return reinterpret_cast<LPCWSTR>(g_messages.Text(id)); }

INT_PTR OnInitDialog(HWND dialog, HINSTANCE module) {
  sys::SetDlgItemTextW(dialog, kStatusTextId, Text(MsgUnpacking));
  sys::SetDlgItemTextW(dialog, kButtonId, Text(MsgCancel));
  sys::SetWindowTextA(dialog, "Patch Installer");
  sys::SetClassIcon(dialog, sys::LoadIconA(module, MAKEINTRESOURCEA(kIconGroupId)));

  // Both flags are clear before the worker exists, so it never sees a value
  // left from before.
  g_flags.cancel_requested.store(false, std::memory_order_relaxed);
  g_flags.finished.store(false, std::memory_order_release);

  HANDLE worker = CreateThread(nullptr, 0, InstallWorkerThread, dialog, 0, nullptr);
  if (worker != nullptr) {
    CloseHandle(worker);  // the worker runs detached
  } else {
    // Without the worker nothing would ever end the dialog: the button only
    // asks a worker to stop.
    sys::MessageBoxW(dialog, Text(MsgUnknownError), L"Error", MB_OK);
    sys::EndDialog(dialog, kEndFailed);
  }
  return 0;  // the platform is not asked to set the focus
}

INT_PTR OnButton(HWND dialog) {
  if (!g_flags.finished.load(std::memory_order_acquire)) {
    g_flags.cancel_requested.store(true, std::memory_order_relaxed);
  } else {
    sys::EndDialog(dialog, kEndClosed);
  }
  return 1;
}

INT_PTR OnShowSuccess(HWND dialog, const SuccessRecord& record) {
  // Both calls go straight to the controls of this thread's own window: no
  // other message, a press above all, is handled before the flag is set.
  sys::SetDlgItemTextW(dialog, kStatusTextId, record.status_text);
  sys::SetDlgItemTextW(dialog, kButtonId, record.button_text);
  record.finished->store(true, std::memory_order_release);
  return 1;
}

}  // namespace

INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM first, LPARAM second) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(dialog, reinterpret_cast<HINSTANCE>(second));
    case WM_COMMAND:
      // The notification code in the high word is not examined.
      if (LOWORD(first) == kButtonId) return OnButton(dialog);
      return 0;
    case kShowSuccessMessage:
      return OnShowSuccess(dialog, *reinterpret_cast<const SuccessRecord*>(second));
    default:
      return 0;
  }
}

}  // namespace patcher::win32
