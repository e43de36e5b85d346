/*
 * Keeps what the install says as UTF-8 text and returns at once, with no player to wait for.
 */
#include "tools/patchpack/check/recording_dialog.h"

#include "ui/text_encoding.h"

namespace patchpack {

bool RecordingDialog::AskYesNo(const char16_t* text) {
  questions_.push_back(patcher::Utf16ToUtf8(text));
  return true;
}

void RecordingDialog::ShowError(const char16_t* text) { error_ = patcher::Utf16ToUtf8(text); }

void RecordingDialog::ShowSuccess(const char16_t*, const char16_t*, std::atomic<bool>& finished) {
  succeeded_ = true;
  // Release order makes succeeded_ visible to a thread that reads `finished` with acquire.
  finished.store(true, std::memory_order_release);
}

}  // namespace patchpack
