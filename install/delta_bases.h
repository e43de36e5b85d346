#pragma once

// The bases a delta record is applied to (delta/delta_apply.h): a range of a
// file read as it lies (a whole file, a stored archive entry), or a deflated
// archive entry inflated as it is read.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "delta/delta_apply.h"
#include "install/digest_pipe.h"
#include "install/file_system.h"

namespace patcher {

// `size` bytes of `file` from `start`.
class FileRangeBase : public delta::DeltaBase {
 public:
  FileRangeBase(ReadableFile& file, std::uint64_t start, std::uint64_t size)
      : file_(file), start_(start), size_(size) {}
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override;

 private:
  ReadableFile& file_;
  std::uint64_t start_;
  std::uint64_t size_;
};

// A raw deflate stream of `compressed_size` bytes at `start` of `file`,
// inflated front to back as it is read. The last kWindow bytes inflated are
// kept, so that reads near the front of what was inflated cost nothing; a
// read further back inflates again from the start. Memory stays at the
// window, an input block and zlib's state, whatever the entry's size.
class InflatingBase : public delta::DeltaBase {
 public:
  static constexpr std::size_t kWindow = 8u << 20;
  static constexpr std::size_t kInputBlock = 256u << 10;

  InflatingBase(ReadableFile& file, std::uint64_t start, std::uint64_t compressed_size,
                std::uint64_t size);
  InflatingBase(const InflatingBase&) = delete;
  InflatingBase& operator=(const InflatingBase&) = delete;
  ~InflatingBase() override;
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override;
  // How often the stream was begun: more than once only after reads back.
  unsigned starts() const { return starts_; }

 private:
  bool Restart();
  // Inflates the next bytes into the window; false when the stream fails
  // or ends before `size_` bytes.
  bool InflateMore();

  ReadableFile& file_;
  std::uint64_t start_;
  std::uint64_t compressed_size_;
  std::uint64_t size_;
  std::size_t window_size_;
  std::unique_ptr<std::uint8_t[]> window_;
  std::unique_ptr<std::uint8_t[]> input_;
  z_stream stream_{};
  bool set_up_ = false;
  std::uint64_t read_ = 0;      // compressed bytes handed to zlib
  std::uint64_t produced_ = 0;  // bytes inflated since the start
  unsigned starts_ = 0;
};

// `inner` with every byte of its `size` handed to `digest` once, in order:
// the bytes a read brings are hashed as they come when they continue what
// was hashed, a gap before a read is read for the hash first, and Finish
// reads what no read reached. So each byte is read for the hash once, and
// again only where the applier reads it again.
class HashingBase : public delta::DeltaBase {
 public:
  HashingBase(delta::DeltaBase& inner, std::uint64_t size, DigestFeed& digest)
      : inner_(inner), size_(size), digest_(digest) {}
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override;
  // Hashes the rest; false when it cannot be read.
  bool Finish();

 private:
  bool HashUpTo(std::uint64_t end);

  delta::DeltaBase& inner_;
  std::uint64_t size_;
  DigestFeed& digest_;
  std::uint64_t hashed_ = 0;
  std::unique_ptr<std::uint8_t[]> gap_;
};

// The SHA-1 of the `size` bytes of `base`, read front to back; false when
// they cannot be read.
bool HashWholeBase(delta::DeltaBase& base, std::uint64_t size, std::uint8_t sha1[20]);

}  // namespace patcher
