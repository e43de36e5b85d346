#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "install/dialog.h"
#include "ui/message_table.h"

namespace patcher::testing {

// A dialog that records every call in order, as lines naming the messages:
// "status MsgInstalling", "button MsgClose", "ask MsgAlreadyInstalled",
// "error MsgWriteError", "end 2". Questions take the scripted answers in
// order; an unscripted question is answered No.
class FakeDialog : public Dialog {
 public:
  explicit FakeDialog(const MessageTable& messages) : messages_(messages) {}

  void AnswerNext(bool yes) { answers_.push_back(yes); }
  // Runs after each call is recorded, with its line (to cancel at a moment).
  void OnEvent(std::function<void(const std::string&)> action) { on_event_ = std::move(action); }

  const std::vector<std::string>& log() const { return log_; }

  void SetStatusText(const char16_t* text) override;
  void SetButtonText(const char16_t* text) override;
  bool AskYesNo(const char16_t* text) override;
  void ShowError(const char16_t* text) override;
  void End(int code) override;

 private:
  void Record(std::string line);

  const MessageTable& messages_;
  std::deque<bool> answers_;
  std::function<void(const std::string&)> on_event_;
  std::vector<std::string> log_;
};

}  // namespace patcher::testing
