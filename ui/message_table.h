#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "payload/message_texts.h"

namespace patcher {

// The message table: texts addressed by index, all pointing into one buffer
// that the table owns. Filled once at start-up, read-only afterwards.
class MessageTable : public MessageTexts {
 public:
  MessageTable() = default;
  MessageTable(MessageTable&&) = default;
  MessageTable& operator=(MessageTable&&) = default;

  // The text at `id`; an entry the resource holds no line for is an empty text.
  const char16_t* Text(MessageId id) const override;
  // Whether the resource held a line for `id`.
  bool IsSet(MessageId id) const;

 private:
  friend MessageTable LoadMessageTable(const std::uint8_t* bytes, std::size_t size);

  std::unique_ptr<char16_t[]> buffer_;
  const char16_t* entries_[kMessageCount] = {};
};

// Fills a table from the "LOCAL" resource: a byte-order mark, then UTF-16LE
// lines separated by CR LF. `size` must be at least 2 (shorter resources count
// as missing and are rejected by the caller).
MessageTable LoadMessageTable(const std::uint8_t* bytes, std::size_t size);

}  // namespace patcher
