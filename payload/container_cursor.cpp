/*
 * Serves a decoded block as little-endian numbers, zero-terminated strings and byte runs. Each
 * read compares what it needs with readable_ - position_ before it moves position_, so a read that
 * raises leaves the cursor where it was.
 */
#include "payload/container_cursor.h"

#include <cstring>
#include <utility>

#include "payload/failure.h"

namespace patcher {

// The clamp keeps readable_ within length even when the caller passes more. From then on position_
// never exceeds readable_, so the unsigned differences in the reads cannot wrap.
ContainerCursor::ContainerCursor(std::unique_ptr<std::uint8_t[]> block, std::uint32_t length,
                                 std::uint32_t readable)
    : block_(std::move(block)), length_(length), readable_(readable < length ? readable : length) {}

std::uint32_t ContainerCursor::ReadUInt32() {
  if (readable_ - position_ < 4) throw UnknownFailure{};
  const std::uint8_t* p = block_.get() + position_;
  position_ += 4;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string ContainerCursor::ReadString() { return std::string(ReadStringView()); }

std::string_view ContainerCursor::ReadStringView() {
  // Nothing left to search (the block may even be absent when it is empty).
  if (position_ == readable_) throw UnknownFailure{};
  const std::uint8_t* begin = block_.get() + position_;
  const auto* p = static_cast<const std::uint8_t*>(std::memchr(begin, 0, readable_ - position_));
  // No terminating zero before the limit: the string would cross it.
  if (p == nullptr) throw UnknownFailure{};
  // The extra 1 steps over the zero byte: "ab" at position 10 gives a view of 2 bytes and leaves
  // the position at 13.
  position_ += static_cast<std::uint32_t>(p - begin) + 1;
  return std::string_view(reinterpret_cast<const char*>(begin),
                          static_cast<std::size_t>(p - begin));
}

ByteView ContainerCursor::TakeBytes(std::uint32_t count) {
  if (readable_ - position_ < count) throw UnknownFailure{};
  ByteView view{block_.get() + position_, count};
  position_ += count;
  return view;
}

}  // namespace patcher
