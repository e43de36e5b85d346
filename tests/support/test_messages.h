#pragma once

#include <string>

#include "ui/message_table.h"

namespace patcher::testing {

// The program's own message table, loaded from the embedded resource.
const MessageTable& TestMessages();

// The name of the message `text` is ("MsgWriteError"), or the text itself in
// UTF-8 and quotes when it is none of them (the fixed decoder text).
std::string MessageName(const MessageTable& messages, const char16_t* text);

}  // namespace patcher::testing
