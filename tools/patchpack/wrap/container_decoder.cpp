#include "tools/patchpack/wrap/container_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "Bra.h"
#include "LzmaDec.h"

namespace patchpack {

namespace {

constexpr std::size_t kBlockSize = 1 << 20;

void* LzmaAlloc(ISzAllocPtr, size_t size) { return ::operator new(size, std::nothrow); }
void LzmaFree(ISzAllocPtr, void* address) { ::operator delete(address); }
const ISzAlloc kLzmaAllocator = {LzmaAlloc, LzmaFree};

}  // namespace

struct ContainerDecoder::Lzma {
  CLzmaDec state;
  Lzma() { LzmaDec_CONSTRUCT(&state) }
  ~Lzma() { LzmaDec_Free(&state, &kLzmaAllocator); }
};

ContainerDecoder::ContainerDecoder(CompressedSource source, std::uint64_t stream_size,
                                   std::uint8_t filter, std::uint8_t properties,
                                   std::uint32_t length, std::uint32_t window)
    : lzma_(new Lzma),
      source_(std::move(source)),
      stream_size_(stream_size),
      x86_(filter == 1),
      length_(length),
      window_(std::max<std::uint32_t>(std::min(length, window), 1)),
      input_(kBlockSize),
      block_(kBlockSize),
      x86_state_(Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL) {
  // The window is the dictionary size the decoder checks distances against
  // and the size of its history buffer.
  const std::uint8_t props[LZMA_PROPS_SIZE] = {
      properties, static_cast<std::uint8_t>(window_), static_cast<std::uint8_t>(window_ >> 8),
      static_cast<std::uint8_t>(window_ >> 16), static_cast<std::uint8_t>(window_ >> 24)};
  const SRes result = LzmaDec_Allocate(&lzma_->state, props, LZMA_PROPS_SIZE, &kLzmaAllocator);
  if (result == SZ_ERROR_MEM) throw std::bad_alloc();
  if (result != SZ_OK) throw std::invalid_argument("an LZMA properties byte over 224");
  LzmaDec_Init(&lzma_->state);
}

ContainerDecoder::~ContainerDecoder() = default;

std::size_t ContainerDecoder::Read(std::uint8_t* out, std::size_t capacity) {
  std::size_t got = 0;
  while (got < capacity) {
    if (handed_ == converted_) {
      if (started_ && decoded_ == length_ && converted_ == filled_) break;
      Refill();
      continue;
    }
    const std::size_t taken = std::min(capacity - got, converted_ - handed_);
    std::memcpy(out + got, block_.data() + handed_, taken);
    got += taken;
    handed_ += taken;
  }
  return got;
}

void ContainerDecoder::Refill() {
  // The one-call decoder refuses a stream shorter than the range coder's
  // first five bytes before it looks at anything.
  if (!started_ && stream_size_ < 5) throw DecodeFailure{};
  const std::size_t kept = filled_ - converted_;
  std::memmove(block_.data(), block_.data() + converted_, kept);
  block_start_ += static_cast<std::uint32_t>(converted_);
  filled_ = kept;
  handed_ = converted_ = 0;
  // At least one call even for an empty container: it reads the range
  // coder's first bytes and refuses a stream that starts wrong, as the
  // one-call decoder does.
  while (filled_ < block_.size() && (decoded_ < length_ || !started_)) {
    started_ = true;
    if (input_at_ == input_end_ && !input_done_) {
      input_at_ = 0;
      input_end_ = source_(input_.data(), input_.size());
      input_done_ = input_end_ == 0;
    }
    SizeT produced = std::min<std::uint64_t>(block_.size() - filled_, length_ - decoded_);
    SizeT consumed = input_end_ - input_at_;
    ELzmaStatus status;
    const SRes result =
        LzmaDec_DecodeToBuf(&lzma_->state, block_.data() + filled_, &produced,
                            input_.data() + input_at_, &consumed, LZMA_FINISH_ANY, &status);
    input_at_ += consumed;
    filled_ += produced;
    decoded_ += produced;
    if (result != SZ_OK) throw DecodeFailure{};
    if (decoded_ == length_) break;
    // Nothing more will come: an end marker, or the stream ran out.
    if (produced == 0 && consumed == 0 &&
        (status == LZMA_STATUS_FINISHED_WITH_MARK || input_done_)) {
      throw DecodeFailure{};
    }
  }
  if (!x86_) {
    converted_ = filled_;
  } else if (decoded_ == length_) {
    // The last bytes, which no instruction can reach past, stay as they
    // are, as in a one-call conversion.
    z7_BranchConvSt_X86_Dec(block_.data(), filled_, block_start_, &x86_state_);
    converted_ = filled_;
  } else {
    const Byte* stop = z7_BranchConvSt_X86_Dec(block_.data(), filled_, block_start_, &x86_state_);
    converted_ = static_cast<std::size_t>(stop - block_.data());
  }
}

}  // namespace patchpack
