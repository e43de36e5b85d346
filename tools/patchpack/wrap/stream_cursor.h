#pragma once

// The container read front to back as it is decoded, with the reads of the
// patcher's ContainerCursor: a read that would cross the container's end
// reads nothing and raises the unknown failure, and the position stays
// where that read began. Only the string being read is held, never the
// container.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/patchpack/wrap/container_decoder.h"

namespace patchpack {

class StreamCursor {
 public:
  // `length` is the container's size, the decoder's to produce.
  StreamCursor(ContainerDecoder& decoder, std::uint32_t length);

  std::uint32_t ReadUInt32();
  // The bytes up to the next zero byte, which is consumed; empty ends a list.
  std::string ReadString();
  // Skips the next `count` bytes.
  void TakeBytes(std::uint32_t count);
  // The next `count` bytes, appended to `bytes` (a delta record, which must
  // be held to be checked).
  void ReadBytes(std::uint32_t count, std::vector<std::uint8_t>* bytes);

  std::uint32_t Position() const { return position_; }
  std::uint32_t Length() const { return length_; }
  // The first four bytes, once a read has taken them: the patch version.
  std::optional<std::uint32_t> FirstWord() const { return first_word_; }

  // Decodes what the reads left, so that a stream that fails further on
  // fails here.
  void Drain();

 private:
  // Makes bytes available; false at the container's end.
  bool Fill();

  ContainerDecoder& decoder_;
  std::uint32_t length_;
  std::uint32_t position_ = 0;
  std::optional<std::uint32_t> first_word_;
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0, end_ = 0;
};

}  // namespace patchpack
