/*
 * Serves typed reads from a decoder that yields the container in chunks, through one reused
 * buffer. at_ and end_ bound the decoded bytes not yet taken, and Fill asks for another chunk only
 * when none are left. position_ counts what completed reads consumed, so it moves only at the end
 * of a successful read.
 */
#include "tools/patchpack/wrap/stream_cursor.h"

#include <algorithm>
#include <cstring>

#include "payload/failure.h"

namespace patchpack {

namespace {

constexpr std::size_t kBufferSize = 256 << 10;

}  // namespace

StreamCursor::StreamCursor(ContainerDecoder& decoder, std::uint32_t length)
    : decoder_(decoder), length_(length), buffer_(kBufferSize) {}

bool StreamCursor::Fill() {
  if (at_ < end_) return true;
  at_ = 0;
  end_ = decoder_.Read(buffer_.data(), buffer_.size());
  return end_ > 0;
}

std::uint32_t StreamCursor::ReadUInt32() {
  // Subtracting avoids the wrap that position_ + 4 could have near the top of the range. With 2
  // bytes left, 2 < 4 fails before a byte is taken.
  if (length_ - position_ < 4) throw patcher::UnknownFailure{};
  std::uint8_t bytes[4];
  // Goes byte by byte because the four may straddle two chunks.
  for (std::uint8_t& byte : bytes) {
    // The decoder produces exactly `length_` bytes or fails.
    if (!Fill()) throw DecodeFailure{};
    byte = buffer_[at_++];
  }
  const std::uint32_t value =
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  if (position_ == 0) first_word_ = value;
  position_ += 4;
  return value;
}

std::string StreamCursor::ReadString() {
  std::string text;
  while (Fill()) {
    const std::uint8_t* begin = buffer_.data() + at_;
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(begin, 0, end_ - at_));
    // Without a zero in this chunk, the rest of it is taken and the search goes on in the next.
    // "abc" moves position_ by 4, its zero included.
    const std::size_t taken = zero ? static_cast<std::size_t>(zero - begin) : end_ - at_;
    text.append(reinterpret_cast<const char*>(begin), taken);
    at_ += taken;
    if (zero) {
      ++at_;
      position_ += static_cast<std::uint32_t>(text.size()) + 1;
      return text;
    }
  }
  // No terminating zero before the end: the string would cross it.
  throw patcher::UnknownFailure{};
}

void StreamCursor::TakeBytes(std::uint32_t count) {
  if (length_ - position_ < count) throw patcher::UnknownFailure{};
  for (std::uint32_t left = count; left > 0;) {
    if (!Fill()) throw DecodeFailure{};
    const std::size_t taken = std::min<std::size_t>(left, end_ - at_);
    at_ += taken;
    left -= static_cast<std::uint32_t>(taken);
  }
  position_ += count;
}

void StreamCursor::ReadBytes(std::uint32_t count, std::vector<std::uint8_t>* bytes) {
  if (length_ - position_ < count) throw patcher::UnknownFailure{};
  for (std::uint32_t left = count; left > 0;) {
    if (!Fill()) throw DecodeFailure{};
    const std::size_t taken = std::min<std::size_t>(left, end_ - at_);
    bytes->insert(bytes->end(), buffer_.data() + at_, buffer_.data() + at_ + taken);
    at_ += taken;
    left -= static_cast<std::uint32_t>(taken);
  }
  position_ += count;
}

// Discards each chunk unread and leaves position_ where the last read ended.
void StreamCursor::Drain() {
  while (Fill()) at_ = end_;
}

}  // namespace patchpack
