#pragma once

#include "ui/win32/windows_api.h"

#include "install/dialog.h"

namespace patcher::win32 {

// The install worker's view of the progress dialog: control texts, message
// boxes captioned "Error" owned by the dialog, and the end of the dialog. Its
// calls come from the worker's thread.
class Win32Dialog : public Dialog {
 public:
  explicit Win32Dialog(HWND dialog) : dialog_(dialog) {}

  void SetStatusText(const char16_t* text) override;
  void SetButtonText(const char16_t* text) override;
  bool AskYesNo(const char16_t* text) override;
  void ShowError(const char16_t* text) override;
  void End(int code) override;
  // Sent to the dialog's thread (kShowSuccessMessage), which sets both texts
  // and the flag before it takes the next message, a press among them.
  void ShowSuccess(const char16_t* status_text, const char16_t* button_text,
                   std::atomic<bool>& finished) override;

 private:
  HWND dialog_;
};

}  // namespace patcher::win32
