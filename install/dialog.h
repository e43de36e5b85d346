#pragma once

#include <atomic>

namespace patcher {

// The two flags the progress dialog and the install worker share. Both are
// cleared when the dialog is initialised, before the worker starts.
struct DialogFlags {
  // Set by the dialog's button while the install runs; read by the worker at
  // its polling points only.
  std::atomic<bool> cancel_requested{false};
  // Set by the worker, with release, after its last use of the dialog's texts
  // and the message table; read by the dialog with acquire.
  std::atomic<bool> finished{false};
};

// What the install worker may do to the progress dialog. The Win32 dialog, the
// console stand-in and the test fake implement it. Every call comes from the
// worker's thread.
class Dialog {
 public:
  virtual ~Dialog() = default;

  // Control 1005, the status text.
  virtual void SetStatusText(const char16_t* text) = 0;
  // Control 2, the button.
  virtual void SetButtonText(const char16_t* text) = 0;
  // A Yes/No box captioned "Error", owned by the dialog; true for Yes.
  virtual bool AskYesNo(const char16_t* text) = 0;
  // An OK box captioned "Error", owned by the dialog; returns when dismissed.
  virtual void ShowError(const char16_t* text) = 0;
  // Ends the modal dialog with `code` (2 after a failure).
  virtual void End(int code) = 0;
  // The success: the status text, then the button's text, then `finished`
  // set with release. A dialog whose button is handled on another thread
  // makes the three one step there, so that no press is taken between the
  // texts showing and the flag (it would be a cancel request, and the dialog
  // would stay open after the user had pressed Close on the done text).
  virtual void ShowSuccess(const char16_t* status_text, const char16_t* button_text,
                           std::atomic<bool>& finished) {
    SetStatusText(status_text);
    SetButtonText(button_text);
    finished.store(true, std::memory_order_release);
  }
};

}  // namespace patcher
