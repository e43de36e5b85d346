#pragma once

// The level-9 deflate of new archive entries, byte for byte minizip's: raw
// deflate with minizip's parameters (level 9, Z_DEFLATED, -MAX_WBITS, memory
// level 8, default strategy), fed as zipWriteInFileInZip with the whole entry
// followed by zipCloseFileInZip feeds it (Z_NO_FLUSH, then Z_FINISH until the
// stream ends). zlib's output does not depend on how the output space is cut.

#include <cstddef>
#include <cstdint>
#include <functional>

#include <zlib.h>

namespace patcher {

// One new entry's finished deflate stream and what its zip headers need. The
// stream's bytes belong to whoever deflated it (see there how long they stay).
struct CompressedEntry {
  const std::uint8_t* bytes = nullptr;  // the raw deflate stream
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t crc = 0;
  // zlib took the bytes for text; minizip then marks the entry as text in the
  // central directory (internal attributes 1).
  bool text = false;
};

// What a deflate handed out in blocks gave.
struct StreamedDeflate {
  bool ok = false;
  std::uint64_t size = 0;
  bool text = false;
};

// One zlib state for entry after entry. It is set up on first use and reset
// between entries (deflateReset: "equivalent to deflateEnd followed by
// deflateInit, but does not free and reallocate the internal compression
// state"), so every stream is the one a fresh state writes, while the state's
// quarter of a megabyte is allocated once rather than once per entry:
// thousands of tiny entries would otherwise spend their time in the heap,
// and several threads deflating at once would queue on its lock. Not for
// use by two threads at once.
class EntryDeflater {
 public:
  EntryDeflater() = default;
  EntryDeflater(const EntryDeflater&) = delete;
  EntryDeflater& operator=(const EntryDeflater&) = delete;
  ~EntryDeflater();

  // zlib's bound on the stream of an entry of `size` bytes (deflateBound of
  // this state); 0 when zlib cannot be set up.
  std::size_t Bound(std::uint32_t size);

  // Deflates the entry `data`/`size` whole into `out`, which holds at least
  // Bound(size) bytes, and describes the stream in `entry` (its bytes are
  // `out`). False when zlib cannot be set up or the stream did not end.
  bool Deflate(const std::uint8_t* data, std::uint32_t size, std::uint8_t* out,
               CompressedEntry* entry);

  // The same stream handed to `take` in blocks of at most `block_size` bytes
  // written into `block`; `take` may refuse one, which ends the deflate
  // unsuccessfully.
  StreamedDeflate DeflateInBlocks(
      const std::uint8_t* data, std::uint32_t size, std::uint8_t* block, std::size_t block_size,
      const std::function<bool(const std::uint8_t*, std::size_t)>& take);

  // The same stream for bytes that come in parts, as they are made: Begin,
  // then each part (deflated with Z_NO_FLUSH, as the whole entry would be,
  // so the stream is the same), then End. Output goes to `take` as above.
  using Take = std::function<bool(const std::uint8_t*, std::size_t)>;
  bool BeginParts();
  bool DeflatePart(const std::uint8_t* data, std::size_t size, std::uint8_t* block,
                   std::size_t block_size, const Take& take);
  StreamedDeflate EndParts(std::uint8_t* block, std::size_t block_size, const Take& take);

 private:
  // Runs deflate with `flush` until it wants more input (or ends), handing
  // each block on; the zlib result.
  int Drain(int flush, std::uint8_t* block, std::size_t block_size, const Take& take);
  // The state ready for a new entry: set up the first time, reset after.
  bool Begin();
  void Drop();

  z_stream stream_{};
  bool set_up_ = false;
  bool used_ = false;  // deflated since it was set up or reset
};

}  // namespace patcher
