/*
 * Turns each dialog call into a line of text through Record, with message texts replaced by their
 * names.
 */
#include "tests/support/fake_dialog.h"

#include "tests/support/test_messages.h"

namespace patcher::testing {

void FakeDialog::Record(std::string line) {
  log_.push_back(line);
  // The line is already in the log when the action runs. AskYesNo looks for its answer only
  // afterwards, so the action may still supply one with AnswerNext.
  if (on_event_) on_event_(line);
}

void FakeDialog::SetStatusText(const char16_t* text) {
  Record("status " + MessageName(messages_, text));
}

void FakeDialog::SetButtonText(const char16_t* text) {
  Record("button " + MessageName(messages_, text));
}

bool FakeDialog::AskYesNo(const char16_t* text) {
  Record("ask " + MessageName(messages_, text));
  if (answers_.empty()) return false;
  const bool yes = answers_.front();
  answers_.pop_front();
  return yes;
}

void FakeDialog::ShowError(const char16_t* text) {
  Record("error " + MessageName(messages_, text));
}

void FakeDialog::End(int code) { Record("end " + std::to_string(code)); }

}  // namespace patcher::testing
