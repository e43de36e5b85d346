#include "ui/win32/win32_dialog.h"

#include "ui/win32/dialog_ids.h"
#include "ui/win32/progress_dialog.h"
#include "ui/win32/system_functions.h"

namespace patcher::win32 {

namespace {

// The message table's UTF-16 is Windows' wide text.
LPCWSTR Wide(const char16_t* text) { return reinterpret_cast<LPCWSTR>(text); }

}  // namespace

void Win32Dialog::SetStatusText(const char16_t* text) {
  sys::SetDlgItemTextW(dialog_, kStatusTextId, Wide(text));
}

void Win32Dialog::SetButtonText(const char16_t* text) {
  sys::SetDlgItemTextW(dialog_, kButtonId, Wide(text));
}

bool Win32Dialog::AskYesNo(const char16_t* text) {
  // Anything but No (the user's Yes) lets the install go on.
  return sys::MessageBoxW(dialog_, Wide(text), L"Error", MB_YESNO) != IDNO;
}

void Win32Dialog::ShowError(const char16_t* text) {
  sys::MessageBoxW(dialog_, Wide(text), L"Error", MB_OK);
}

void Win32Dialog::End(int code) { sys::EndDialog(dialog_, code); }

void Win32Dialog::ShowSuccess(const char16_t* status_text, const char16_t* button_text,
                              std::atomic<bool>& finished) {
  SuccessRecord record{Wide(status_text), Wide(button_text), &finished};
  // Returns once the dialog's thread has handled it: the texts are no longer
  // needed then.
  sys::SendMessageW(dialog_, kShowSuccessMessage, 0, reinterpret_cast<LPARAM>(&record));
}

}  // namespace patcher::win32
