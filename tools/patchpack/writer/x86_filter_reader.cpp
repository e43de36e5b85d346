#include "tools/patchpack/writer/x86_filter_reader.h"

#include <algorithm>
#include <cstring>

#include "Bra.h"

namespace patchpack {

X86FilterReader::X86FilterReader(ByteReader& inner, std::size_t block)
    : inner_(inner),
      buffer_(std::max<std::size_t>(block, 16)),
      state_(Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL) {}

bool X86FilterReader::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* got,
                           std::string* error) {
  *got = 0;
  while (*got < capacity) {
    if (handed_ == converted_) {
      if (inner_done_ && converted_ == filled_) break;
      if (!Refill(error)) return false;
      continue;
    }
    const std::size_t taken = std::min(capacity - *got, converted_ - handed_);
    std::memcpy(buffer + *got, buffer_.data() + handed_, taken);
    *got += taken;
    handed_ += taken;
  }
  return true;
}

bool X86FilterReader::Refill(std::string* error) {
  const std::size_t kept = filled_ - converted_;
  std::memmove(buffer_.data(), buffer_.data() + converted_, kept);
  position_ += static_cast<std::uint32_t>(converted_);
  filled_ = kept;
  handed_ = converted_ = 0;
  while (filled_ < buffer_.size() && !inner_done_) {
    std::size_t got = 0;
    if (!inner_.Read(buffer_.data() + filled_, buffer_.size() - filled_, &got, error)) return false;
    if (got == 0) inner_done_ = true;
    filled_ += got;
  }
  // The converter stops where an instruction could reach past the bytes it
  // was given; those bytes wait for the next block, and at the very end they
  // stay as they are, as in a one-call conversion.
  const Byte* stop = z7_BranchConvSt_X86_Enc(buffer_.data(), filled_, position_, &state_);
  converted_ = inner_done_ ? filled_ : static_cast<std::size_t>(stop - buffer_.data());
  return true;
}

}  // namespace patchpack
