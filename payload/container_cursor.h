#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace patcher {

// A read-only view of bytes inside the decoded container.
struct ByteView {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
};

// The one reader of a decoded patch container. It owns the block and reads it
// once, front to back. Every read stays within the bytes decoding produced: a
// read that would cross that limit reads nothing and raises an unknown failure.
class ContainerCursor {
 public:
  // `readable` is the number of bytes decoding produced, at most `length`.
  ContainerCursor(std::unique_ptr<std::uint8_t[]> block, std::uint32_t length,
                  std::uint32_t readable);

  std::uint32_t ReadUInt32();
  // The bytes up to the next zero byte, which is consumed; empty ends a list.
  std::string ReadString();
  // The same bytes where they lie, without a copy; valid as long as the
  // cursor.
  std::string_view ReadStringView();
  // A view of the next `count` bytes, without a copy.
  ByteView TakeBytes(std::uint32_t count);

  std::uint32_t Position() const { return position_; }
  // Every byte decoding produced, for read-only passes of their own that
  // must not move the position.
  ByteView Contents() const { return ByteView{block_.get(), readable_}; }
  std::uint32_t Length() const { return length_; }

 private:
  std::unique_ptr<std::uint8_t[]> block_;
  std::uint32_t length_;
  std::uint32_t readable_;
  std::uint32_t position_ = 0;
};

}  // namespace patcher
