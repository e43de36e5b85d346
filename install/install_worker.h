#pragma once

#include <cstdint>
#include <functional>

#include "install/dialog.h"
#include "install/file_system.h"
#include "payload/message_texts.h"
#include "payload/payload_source.h"

namespace patcher {

// Lower-cases a zero-terminated entry name in place without changing its
// length (CharLowerA on Windows).
using LowerCaseName = void (*)(char* name);

// Everything the install worker reaches the outside world through.
struct InstallContext {
  Dialog& dialog;
  DialogFlags& flags;
  FileSystem& files;
  const MessageTexts& messages;
  std::function<PayloadBytes()> load_payload;
  LowerCaseName lower_case_name;
};

// The install from payload to success report. Never throws: every failure is
// reported through the dialog, rolled back, and ends the dialog with code 2.
// Returns 0.
std::uint32_t InstallWorker(InstallContext& context);

}  // namespace patcher
