#pragma once

// The container a payload carries, decoded in blocks as it is read: the LZMA
// stream decoded incrementally (the LZMA SDK's LzmaDec_DecodeToBuf) and, for
// filter flag 1, the x86 branch filter undone block by block. Memory is the
// decoder's window and two blocks, whatever the container's size.
//
// The patcher decodes the whole container into one block, which is also the
// decoder's history: a match may reach back to its first byte. Here the
// history is a window of `window` bytes; while the container fits in it the
// two decode alike, byte for byte and failure for failure. A longer
// container whose stream reaches further back than the window fails here
// where the patcher's decoder might not: `WindowCanMislead()` says when a
// failure must be confirmed the patcher's way. patchpack's own payloads use
// a dictionary of at most 32 MiB, the default window.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace patchpack {

// The next compressed bytes: up to `capacity` into `out`, 0 at their end.
using CompressedSource = std::function<std::size_t(std::uint8_t* out, std::size_t capacity)>;

// The stream does not decode to the container's announced length.
struct DecodeFailure {};

inline constexpr std::uint32_t kDecoderWindow = 32u << 20;

class ContainerDecoder {
 public:
  // `stream_size` is the number of compressed bytes `source` holds; `length`
  // the container's size from the header. The filter flag must be 0 or 1
  // and the properties byte at most 224 (the caller has refused others).
  ContainerDecoder(CompressedSource source, std::uint64_t stream_size, std::uint8_t filter,
                   std::uint8_t properties, std::uint32_t length,
                   std::uint32_t window = kDecoderWindow);
  ~ContainerDecoder();
  ContainerDecoder(const ContainerDecoder&) = delete;
  ContainerDecoder& operator=(const ContainerDecoder&) = delete;

  // Up to `capacity` next bytes of the container; 0 once all `length` have
  // been handed out. Throws DecodeFailure as soon as the stream is found not
  // to decode to `length` bytes (damage, an end marker or the end of the
  // stream too early), std::bad_alloc when the window cannot be had.
  std::size_t Read(std::uint8_t* out, std::size_t capacity);

  bool WindowCanMislead() const { return length_ > window_; }

 private:
  void Refill();

  struct Lzma;
  std::unique_ptr<Lzma> lzma_;
  CompressedSource source_;
  std::uint64_t stream_size_;
  bool x86_;
  std::uint32_t length_;
  std::uint32_t window_;
  bool started_ = false;
  std::vector<std::uint8_t> input_;
  std::size_t input_at_ = 0, input_end_ = 0;
  bool input_done_ = false;
  std::uint64_t decoded_ = 0;  // bytes the LZMA decoder has produced
  // Decoded bytes: [handed_, converted_) are ready, [converted_, filled_)
  // wait for the x86 filter to see what follows them.
  std::vector<std::uint8_t> block_;
  std::size_t handed_ = 0, converted_ = 0, filled_ = 0;
  std::uint32_t block_start_ = 0;  // the container offset of block_[0]
  std::uint32_t x86_state_;
};

}  // namespace patchpack
