#include "ui/message_table.h"

#include <cstring>

namespace patcher {

const char16_t* MessageTable::Text(MessageId id) const {
  if (id < 0 || id >= kMessageCount || entries_[id] == nullptr) return u"";
  return entries_[id];
}

bool MessageTable::IsSet(MessageId id) const {
  return id >= 0 && id < kMessageCount && entries_[id] != nullptr;
}

MessageTable LoadMessageTable(const std::uint8_t* bytes, std::size_t size) {
  MessageTable table;
  // N units in all, the mark included; the units after the mark fill the
  // buffer's first N - 1 units, leaving one spare unit for the last NUL.
  const std::size_t units = size / 2;
  if (units == 0) return table;
  table.buffer_ = std::make_unique<char16_t[]>(units);
  char16_t* buffer = table.buffer_.get();
  for (std::size_t i = 0; i + 1 < units; ++i) {
    const std::uint8_t* unit = bytes + 2 + 2 * i;
    buffer[i] = static_cast<char16_t>(unit[0] | (unit[1] << 8));
  }

  const std::size_t end = units - 1;
  std::size_t position = 0;
  int index = 0;
  for (;;) {
    table.entries_[index] = buffer + position;
    while (position < end && buffer[position] != u'\r') ++position;
    buffer[position] = u'\0';
    if (position == end) break;
    ++index;
    // Past the CR and whatever unit follows it.
    position += 2;
    if (position > end) break;
    if (index == kMessageCount) break;
  }
  return table;
}

}  // namespace patcher
