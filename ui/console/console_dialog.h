#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "install/dialog.h"

namespace patcher {

// The progress dialog as lines on a console: "status: TEXT", "button: TEXT",
// "error: TEXT", and "ask: TEXT" followed by one answer line read from `in`.
// The worker calls it from its own thread; the main thread waits in
// WaitUntilDone for the worker to end the dialog or to finish.
class ConsoleDialog : public Dialog {
 public:
  ConsoleDialog(std::FILE* out, std::FILE* in) : out_(out), in_(in) {}
  ConsoleDialog(const ConsoleDialog&) = delete;
  ConsoleDialog& operator=(const ConsoleDialog&) = delete;

  void SetStatusText(const char16_t* text) override;
  void SetButtonText(const char16_t* text) override;
  bool AskYesNo(const char16_t* text) override;
  void ShowError(const char16_t* text) override;
  void End(int code) override;

  // The worker's thread calls this when the worker has returned, whatever
  // the outcome, so that a waiter never waits for an End that will not come.
  void WorkerReturned();

  // Blocks until the worker has ended the dialog, set the finished flag or
  // returned. Returns the end code: the worker's (2 after a failure), or 1
  // when the finished flag is set, which here stands for Close being pressed
  // at once; 2 when the worker returned without either.
  int WaitUntilDone(const DialogFlags& flags);

 private:
  std::FILE* out_;
  std::FILE* in_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int end_code_ = 0;  // 0 while the dialog has not been ended
  bool worker_returned_ = false;
};

}  // namespace patcher
