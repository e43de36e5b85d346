#pragma once

// Pieces shared by the fuzz targets: the real message table, a dialog that
// answers every question with Yes, and a hard check that stops the fuzzer.

#include <cstdio>
#include <cstdlib>

#include "install/dialog.h"
#include "ui/message_table.h"

namespace patcher::embedded {
extern const unsigned char message_table_bytes[];
extern const unsigned long message_table_bytes_size;
}  // namespace patcher::embedded

namespace patcher {

inline const MessageTable& FuzzMessages() {
  static const MessageTable table =
      LoadMessageTable(embedded::message_table_bytes, embedded::message_table_bytes_size);
  return table;
}

// A broken invariant is a finding: report it and abort so the fuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                 \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)

class YesDialog : public Dialog {
 public:
  void SetStatusText(const char16_t*) override {}
  void SetButtonText(const char16_t*) override {}
  bool AskYesNo(const char16_t*) override { return true; }
  void ShowError(const char16_t*) override { ++errors; }
  void End(int code) override {
    ++ends;
    end_code = code;
  }
  int errors = 0;
  int ends = 0;
  int end_code = 0;
};

}  // namespace patcher
