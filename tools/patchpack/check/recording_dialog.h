#pragma once

// The progress dialog of a dry run: it shows nothing and keeps what the
// player would have seen. A question is answered Yes, so that the run goes
// on and shows what a player who agrees would get.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "install/dialog.h"

namespace patchpack {

class RecordingDialog : public patcher::Dialog {
 public:
  void SetStatusText(const char16_t*) override {}
  void SetButtonText(const char16_t*) override {}
  bool AskYesNo(const char16_t* text) override;
  void ShowError(const char16_t* text) override;
  void End(int code) override { end_code_ = code; }
  void ShowSuccess(const char16_t* status_text, const char16_t* button_text,
                   std::atomic<bool>& finished) override;

  // The questions asked, in UTF-8.
  const std::vector<std::string>& questions() const { return questions_; }
  // The error box's text, in UTF-8, if one was shown.
  const std::optional<std::string>& error() const { return error_; }
  // Whether the install reported success.
  bool succeeded() const { return succeeded_; }
  // The code the worker ended the dialog with (2 after a failure), or 0.
  int end_code() const { return end_code_; }

 private:
  std::vector<std::string> questions_;
  std::optional<std::string> error_;
  bool succeeded_ = false;
  int end_code_ = 0;
};

}  // namespace patchpack
