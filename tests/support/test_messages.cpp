/*
 * Loads the embedded message table once and maps a text back to its identifier's name, so that
 * logs can show names instead of localized text.
 */
#include "tests/support/test_messages.h"

#include "resources/embedded_messages.h"
#include "ui/text_encoding.h"

namespace patcher::testing {

const MessageTable& TestMessages() {
  static const MessageTable table =
      LoadMessageTable(embedded::message_table_bytes, embedded::message_table_bytes_size);
  return table;
}

std::string MessageName(const MessageTable& messages, const char16_t* text) {
  // Indexed by MessageId, so the order here has to follow that enumeration.
  static const char* const kNames[kMessageCount] = {
      "MsgUnpacking",    "MsgInstalling",       "MsgCancel",         "MsgDone",
      "MsgClose",        "MsgDamaged",          "MsgUnknownError",   "MsgWriteError",
      "MsgWrongEdition", "MsgAlreadyInstalled", "MsgNewerInstalled", "MsgChooseFolder",
  };
  // Tested first because a string cannot be built from a null pointer.
  if (text == nullptr) return "(null)";
  const std::u16string wanted(text);
  for (int i = 0; i < kMessageCount; ++i) {
    if (wanted == messages.Text(static_cast<MessageId>(i))) return kNames[i];
  }
  return "\"" + Utf16ToUtf8(text) + "\"";
}

}  // namespace patcher::testing
