/*
 * Prints dialog calls as tagged lines and carries the outcome from the worker's thread to the
 * waiting one. End and WorkerReturned change their fields under mutex_ and notify after releasing
 * it; WaitUntilDone tests those fields under the same mutex and turns them into an end code.
 */
#include "ui/console/console_dialog.h"

#include "ui/console/console_lines.h"

namespace patcher {

void ConsoleDialog::SetStatusText(const char16_t* text) { WriteTaggedLine(out_, "status", text); }

void ConsoleDialog::SetButtonText(const char16_t* text) { WriteTaggedLine(out_, "button", text); }

bool ConsoleDialog::AskYesNo(const char16_t* text) {
  WriteTaggedLine(out_, "ask", text);
  return IsYesAnswer(ReadAnswerLine(in_));
}

void ConsoleDialog::ShowError(const char16_t* text) { WriteTaggedLine(out_, "error", text); }

void ConsoleDialog::End(int code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first non-zero code stays: End(2) followed by End(1) still yields 2.
    if (end_code_ == 0) end_code_ = code;
  }
  changed_.notify_all();
}

void ConsoleDialog::WorkerReturned() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    worker_returned_ = true;
  }
  changed_.notify_all();
}

int ConsoleDialog::WaitUntilDone(const DialogFlags& flags) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The finished flag is stored without a notification; the worker returns
  // right after storing it, and WorkerReturned wakes this wait.
  changed_.wait(lock, [&] {
    return end_code_ != 0 || worker_returned_ || flags.finished.load(std::memory_order_acquire);
  });
  // An end code outranks the finished flag when both are set.
  if (end_code_ != 0) return end_code_;
  if (flags.finished.load(std::memory_order_acquire)) return 1;
  return 2;
}

}  // namespace patcher
