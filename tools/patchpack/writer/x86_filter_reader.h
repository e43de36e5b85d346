#pragma once

// The x86 branch converter (BCJ, encoding direction) applied to a stream as
// it is read: the same bytes as one call over the whole sequence with start
// offset 0 and initial state 0, so the patcher's one-call decoding undoes it.

#include <cstdint>
#include <vector>

#include "tools/patchpack/writer/byte_source.h"

namespace patchpack {

class X86FilterReader : public ByteReader {
 public:
  // `inner` must outlive the reader. `block` is the conversion buffer's size
  // (at least 16 bytes).
  explicit X86FilterReader(ByteReader& inner, std::size_t block = 1u << 20);

  bool Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* got,
            std::string* error) override;

 private:
  // Moves the bytes not yet converted to the front, fills the buffer from
  // `inner_` and converts what can be converted.
  bool Refill(std::string* error);

  ByteReader& inner_;
  std::vector<std::uint8_t> buffer_;
  std::size_t handed_ = 0;      // converted bytes already handed out
  std::size_t converted_ = 0;   // converted bytes in the buffer
  std::size_t filled_ = 0;      // bytes in the buffer
  std::uint32_t position_ = 0;  // stream offset of buffer_[0]
  std::uint32_t state_ = 0;
  bool inner_done_ = false;
};

}  // namespace patchpack
