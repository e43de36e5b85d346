#include "install/delta_bases.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace patcher {

namespace {

constexpr std::size_t kGapBlock = 1u << 20;

}  // namespace

bool FileRangeBase::ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) {
  if (offset > size_ || size > size_ - offset) return false;
  return size == 0 || file_.ReadAt(start_ + offset, data, size);
}

InflatingBase::InflatingBase(ReadableFile& file, std::uint64_t start, std::uint64_t compressed_size,
                             std::uint64_t size)
    : file_(file),
      start_(start),
      compressed_size_(compressed_size),
      size_(size),
      window_size_(static_cast<std::size_t>(
          std::max<std::uint64_t>(1, std::min<std::uint64_t>(size, kWindow)))) {}

InflatingBase::~InflatingBase() {
  if (set_up_) inflateEnd(&stream_);
}

bool InflatingBase::Restart() {
  if (!window_) {
    window_.reset(new (std::nothrow) std::uint8_t[window_size_]);
    input_.reset(new (std::nothrow) std::uint8_t[kInputBlock]);
    if (!window_ || !input_) return false;
  }
  if (set_up_) {
    if (inflateReset(&stream_) != Z_OK) return false;
  } else {
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
      stream_ = z_stream{};
      return false;
    }
    set_up_ = true;
  }
  stream_.avail_in = 0;
  read_ = 0;
  produced_ = 0;
  ++starts_;
  return true;
}

bool InflatingBase::InflateMore() {
  if (produced_ >= size_) return false;
  if (stream_.avail_in == 0) {
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(compressed_size_ - read_, kInputBlock));
    if (piece == 0 || !file_.ReadAt(start_ + read_, input_.get(), piece)) return false;
    read_ += piece;
    stream_.next_in = input_.get();
    stream_.avail_in = static_cast<uInt>(piece);
  }
  const std::size_t at = static_cast<std::size_t>(produced_ % window_size_);
  const std::size_t room =
      static_cast<std::size_t>(std::min<std::uint64_t>(window_size_ - at, size_ - produced_));
  stream_.next_out = window_.get() + at;
  stream_.avail_out = static_cast<uInt>(room);
  const int result = inflate(&stream_, Z_NO_FLUSH);
  produced_ += room - stream_.avail_out;
  if (result == Z_STREAM_END) return true;  // a short stream fails at the next call
  return result == Z_OK || (result == Z_BUF_ERROR && stream_.avail_in == 0);
}

bool InflatingBase::ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) {
  if (offset > size_ || size > size_ - offset) return false;
  if (size == 0) return true;
  const std::uint64_t end = offset + size;
  const std::uint64_t kept = std::min<std::uint64_t>(produced_, window_size_);
  if (!set_up_ || !window_ || offset < produced_ - kept) {
    if (!Restart()) return false;
  }
  // Copies [from, to) of the stream, which the window holds, into `data`.
  const auto copy = [&](std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      const std::size_t at = static_cast<std::size_t>(from % window_size_);
      const std::size_t piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(to - from, window_size_ - at));
      std::memcpy(data + (from - offset), window_.get() + at, piece);
      from += piece;
    }
  };
  std::uint64_t done = offset;
  if (offset < produced_) {
    done = std::min(end, produced_);
    copy(offset, done);
  }
  while (done < end) {
    const std::uint64_t before = produced_;
    if (!InflateMore()) return false;
    // What this step made that the read wants (it may skip ahead to it).
    const std::uint64_t from = std::max(before, offset);
    if (produced_ > from) {
      done = std::min(end, produced_);
      copy(from, done);
    }
  }
  return true;
}

bool HashingBase::HashUpTo(std::uint64_t end) {
  if (hashed_ >= end) return true;
  if (!gap_) {
    gap_.reset(new (std::nothrow) std::uint8_t[kGapBlock]);
    if (!gap_) return false;
  }
  while (hashed_ < end) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(end - hashed_, kGapBlock));
    if (!inner_.ReadAt(hashed_, gap_.get(), piece)) return false;
    digest_.Feed(gap_.get(), piece);
    hashed_ += piece;
  }
  return true;
}

bool HashingBase::ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) {
  if (!HashUpTo(offset) || !inner_.ReadAt(offset, data, size)) return false;
  const std::uint64_t end = offset + size;
  if (end > hashed_) {
    const std::uint64_t from = std::max(hashed_, offset);
    digest_.Feed(data + (from - offset), static_cast<std::size_t>(end - from));
    hashed_ = end;
  }
  return true;
}

bool HashingBase::Finish() { return HashUpTo(size_); }

bool HashWholeBase(delta::DeltaBase& base, std::uint64_t size, std::uint8_t sha1[20]) {
  DigestPipe digest;
  HashingBase hashing(base, size, digest);
  const bool read = hashing.Finish();
  std::uint32_t crc = 0;
  digest.Finish(sha1, &crc);
  return read;
}

}  // namespace patcher
