#pragma once

// The message table's resource bytes, compiled into the programs and tests
// that have no Windows resources to read them from (target
// patcher_embedded_messages, made from resources/messages.txt).

namespace patcher::embedded {
extern const unsigned char message_table_bytes[];
extern const unsigned long message_table_bytes_size;
}  // namespace patcher::embedded
