#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace patcher {

// A bounds-checked forward reader over a decoded container, for passes that
// look at its structure without the cursor. Every read fails, reading
// nothing, when it would cross the end.
class ContainerScanner {
 public:
  ContainerScanner(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool ReadUInt32(std::uint32_t* value) {
    if (size_ - position_ < 4) return false;
    const std::uint8_t* p = data_ + position_;
    *value = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
             std::uint32_t{p[3]} << 24;
    position_ += 4;
    return true;
  }

  // Skips a string; `empty` tells whether it was the empty string.
  bool SkipString(bool* empty) {
    const void* zero = std::memchr(data_ + position_, 0, size_ - position_);
    if (zero == nullptr) return false;
    const auto end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data_);
    *empty = end == position_;
    position_ = end + 1;
    return true;
  }

  // Reads a string, without its terminating zero.
  bool ReadString(std::string* text) {
    const char* start = nullptr;
    std::size_t size = 0;
    if (!TakeString(&start, &size)) return false;
    text->assign(start, size);
    return true;
  }

  // The next string, without its zero byte: where it starts and how long it
  // is (0 for the empty string that ends a list).
  bool TakeString(const char** text, std::size_t* size) {
    const std::size_t start = position_;
    bool empty = false;
    if (!SkipString(&empty)) return false;
    *text = reinterpret_cast<const char*>(data_ + start);
    *size = position_ - 1 - start;
    return true;
  }

  // The next `count` bytes, skipped; `start` gets where they begin.
  bool TakeBytes(std::uint32_t count, const std::uint8_t** start) {
    if (size_ - position_ < count) return false;
    *start = data_ + position_;
    position_ += count;
    return true;
  }

  // Skips a list of strings each followed by a count and that many bytes,
  // or by a delta record (the whole files, or one archive's new entries), up
  // to and including its empty terminator.
  bool SkipSizedRecords() {
    for (;;) {
      bool empty = false;
      if (!SkipString(&empty)) return false;
      if (empty) return true;
      if (!SkipRecordBody()) return false;
    }
  }

  // Skips what follows a whole file's path or a new entry's name: a byte
  // count and the bytes, or a delta record (payload/delta_record.h).
  bool SkipRecordBody();

  // Skips a list of strings up to and including its empty terminator.
  bool SkipNames() {
    for (bool empty = false; SkipString(&empty);) {
      if (empty) return true;
    }
    return false;
  }

  std::size_t position() const { return position_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace patcher
