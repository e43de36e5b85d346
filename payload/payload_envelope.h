#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/container_cursor.h"
#include "payload/message_texts.h"

namespace patcher {

// The fixed text of a decompression failure; it is not in the message table.
extern const char16_t kLzmaDecompressError[];

// Proves the payload intact against its SHA-1 trailer, decodes the container
// it carries and returns a cursor at its first byte. Raises MessageFailure or
// UnknownFailure as the envelope's tests decide.
ContainerCursor OpenPayload(const std::uint8_t* payload, std::size_t size,
                            const MessageTexts& messages);

}  // namespace patcher
