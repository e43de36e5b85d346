#include "install/digest_pipe.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "Sha1.h"
#include "payload/lane_digests.h"

namespace patcher {

struct DigestPipe::Sha1State {
  CSha1 sha;
};

DigestPipe::DigestPipe(bool crc, std::uint64_t expected) : with_crc_(crc) {
  PrepareSha1();
  sha_ = std::make_unique<Sha1State>();
  Sha1_Init(&sha_->sha);
  crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  if (expected < kThreadedSize) return;
  for (Block& block : blocks_) {
    block.bytes.reset(new (std::nothrow) std::uint8_t[kDigestBlock]);
    if (!block.bytes) return;
  }
  try {
    thread_ = std::thread([this] { Run(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    threaded_ = false;
  }
}

DigestPipe::~DigestPipe() {
  if (!threaded_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void DigestPipe::Hash(const std::uint8_t* data, std::size_t size) {
  Sha1_Update(&sha_->sha, data, size);
  if (!with_crc_) return;
  // zlib's crc32 takes an unsigned count.
  for (std::size_t done = 0; done < size;) {
    const std::size_t piece = std::min<std::size_t>(size - done, 1u << 30);
    crc_ = static_cast<std::uint32_t>(crc32(crc_, data + done, static_cast<uInt>(piece)));
    done += piece;
  }
}

void DigestPipe::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || taken_ != handed_; });
    if (taken_ == handed_) return;  // stopped with nothing left
    Block& block = blocks_[taken_ % kDigestBlocks];
    lock.unlock();
    Hash(block.bytes.get(), block.size);
    lock.lock();
    block.size = 0;
    ++taken_;
    changed_.notify_all();
  }
}

void DigestPipe::Hand() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++handed_;
  changed_.notify_all();
  // The next block to fill must be free.
  changed_.wait(lock, [this] { return handed_ - taken_ < kDigestBlocks; });
}

void DigestPipe::Feed(const std::uint8_t* data, std::size_t size) {
  fed_ += size;
  if (!threaded_) {
    Hash(data, size);
    return;
  }
  while (size != 0) {
    // Only this thread moves `handed_`: the block it names is this thread's.
    Block& block = blocks_[handed_ % kDigestBlocks];
    const std::size_t piece = std::min(size, kDigestBlock - block.size);
    std::memcpy(block.bytes.get() + block.size, data, piece);
    block.size += piece;
    data += piece;
    size -= piece;
    if (block.size == kDigestBlock) Hand();
  }
}

void DigestPipe::Finish(std::uint8_t sha1[20], std::uint32_t* crc) {
  if (threaded_) {
    if (blocks_[handed_ % kDigestBlocks].size != 0) Hand();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return taken_ == handed_; });
  }
  Sha1_Final(&sha_->sha, sha1);
  *crc = crc_;
}

}  // namespace patcher
