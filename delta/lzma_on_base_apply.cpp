/*
 * Decodes an LZMA stream whose dictionary starts out holding the end of the base, so matches can
 * copy from the base as if the decoder had just made it. The base, converted first when the stream
 * is filtered, is laid into the dictionary and the decoder's counters are set to follow it. Each
 * decoded piece is then copied from the dictionary through a ResultWriter to the output. A failure
 * or cancellation midway leaves the blocks already written in the output.
 */
#include "delta/lzma_on_base_apply.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "LzmaDec.h"
#include "delta/delta_format.h"
#include "delta/filtered_base.h"
#include "delta/result_writer.h"

namespace patcher::delta {

namespace {

void* Allocate(ISzAllocPtr, size_t size) { return std::malloc(size); }
void Release(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kAllocator = {Allocate, Release};

// The decoder's probabilities, freed with it.
class Decoder {
 public:
  // Construct nulls the probabilities pointer, so the destructor can run even when their
  // allocation failed.
  Decoder() { LzmaDec_Construct(&state_); }
  ~Decoder() { LzmaDec_FreeProbs(&state_, &kAllocator); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  CLzmaDec* get() { return &state_; }

 private:
  CLzmaDec state_;
};

// Relaxed order is enough, as the flag guards no other data; null means the call cannot be
// cancelled.
bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

}  // namespace

ApplyResult ApplyLzmaOnBase(const LzmaOnBaseHeader& header, DeltaBase& base,
                            std::uint64_t base_size, std::uint64_t result_size, DeltaOutput& output,
                            const std::atomic<bool>* cancel) {
  const std::size_t window = header.dictionary;
  std::unique_ptr<std::uint8_t[]> dictionary(new (std::nothrow) std::uint8_t[window]);
  // ResultWriter counts its room from kApplyBlockSize, so the block must have that size.
  std::unique_ptr<std::uint8_t[]> result_block(new (std::nothrow) std::uint8_t[kApplyBlockSize]);
  if (!dictionary || !result_block) return ApplyResult::kNoMemory;

  Decoder decoder;
  CLzmaDec* state = decoder.get();
  // The standard LZMA property bytes: the packed parameters, then the dictionary size in
  // little-endian order, so 0x100000 becomes 00 00 10 00.
  const Byte properties[LZMA_PROPS_SIZE] = {
      header.properties, static_cast<Byte>(window), static_cast<Byte>(window >> 8),
      static_cast<Byte>(window >> 16), static_cast<Byte>(window >> 24)};
  switch (LzmaDec_AllocateProbs(state, properties, LZMA_PROPS_SIZE, &kAllocator)) {
    case SZ_OK:
      break;
    case SZ_ERROR_MEM:
      return ApplyResult::kNoMemory;
    default:
      return ApplyResult::kMalformed;
  }

  // The base's last bytes, each at its offset modulo W: the dictionary as
  // the decoder would have left it after making the base.
  FilteredBase filtered(base, base_size, header.filter);
  const bool converted = header.filter != kFilterNone;
  // Begin must come before any Read, which relies on its checkpoints and slots.
  if (converted) {
    switch (filtered.Begin()) {
      case FilteredBase::Start::kDone:
        break;
      case FilteredBase::Start::kNoMemory:
        return ApplyResult::kNoMemory;
      case FilteredBase::Start::kBaseFailed:
        return ApplyResult::kBaseFailed;
    }
  }
  // With W = 4 and a base of 10 bytes, offsets 6 and 7 go to slots 2 and 3, then 8 and 9 to slots
  // 0 and 1. Decoding starts at slot 10 % 4 = 2, over the oldest byte.
  for (std::uint64_t offset = base_size > window ? base_size - window : 0; offset < base_size;) {
    if (Cancelled(cancel)) return ApplyResult::kCancelled;
    const auto slot = static_cast<std::size_t>(offset % window);
    const auto piece = static_cast<std::size_t>(
        std::min<std::uint64_t>({base_size - offset, window - slot, kApplyBlockSize}));
    const bool read = converted ? filtered.Read(offset, dictionary.get() + slot, piece)
                                : base.ReadAt(offset, dictionary.get() + slot, piece);
    if (!read) return ApplyResult::kBaseFailed;
    offset += piece;
  }

  state->dic = dictionary.get();
  state->dicBufSize = window;
  // Init zeroes the position fields, so they are set after it.
  LzmaDec_Init(state);
  state->dicPos = static_cast<SizeT>(base_size % window);
  // Positions count on from the base's size modulo 2^32, as the encoder's do;
  // once the base fills the dictionary every distance up to W is allowed.
  state->processedPos = static_cast<UInt32>(base_size);
  // With 0 the decoder checks distances against processedPos, so none reaches before the base's
  // start.
  state->checkDicSize = base_size >= window ? static_cast<UInt32>(window) : 0;

  ResultWriter writer(output, header.filter, result_block.get());
  const std::uint8_t* in = header.data;
  std::size_t in_left = header.size;
  std::uint64_t left = result_size;
  for (;;) {
    if (Cancelled(cancel)) return ApplyResult::kCancelled;
    // The decoder stops at the limit it is given and leaves wrapping to the caller.
    if (state->dicPos == window) state->dicPos = 0;
    const std::size_t start = state->dicPos;
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>({left, window - start, kApplyBlockSize}));
    // Goes in as the bytes available and comes back as the bytes consumed.
    SizeT used = in_left;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    if (LzmaDec_DecodeToDic(state, start + want, in, &used, LZMA_FINISH_ANY, &status) != SZ_OK) {
      return ApplyResult::kMalformed;
    }
    in += used;
    in_left -= used;
    const std::size_t made = state->dicPos - start;
    // The bytes are copied because the writer undoes the filter in place, while later matches need
    // the dictionary's converted form.
    for (std::size_t done = 0; done < made;) {
      std::size_t room = 0;
      std::uint8_t* space = writer.Space(&room);
      const std::size_t piece = std::min(room, made - done);
      std::memcpy(space, dictionary.get() + start + done, piece);
      done += piece;
      if (!writer.Commit(piece)) return ApplyResult::kOutputFailed;
    }
    left -= made;
    if (left == 0) {
      // Complete: the range coder must have ended with the last byte, and
      // the data with it.
      if (status != LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK || in_left != 0) {
        return ApplyResult::kMalformed;
      }
      break;
    }
    // Short of the result: the data ended, or an end marker came early.
    if (made == 0 && used == 0) return ApplyResult::kMalformed;
  }
  if (!writer.Flush(true)) return ApplyResult::kOutputFailed;
  return ApplyResult::kDone;
}

}  // namespace patcher::delta
