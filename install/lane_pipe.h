#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "install/digest_pipe.h"

namespace patcher {

// The lane digests (payload/lane_digests.h) of bytes handed over in order,
// worked out on several threads (up to one a lane), so that checking a large file
// keeps up with reading and writing it however fast the disk is. The bytes
// are copied into chunks of at most kLaneChunk bytes (never across a lane's
// block); a full chunk goes to the thread of its lane, which hashes its
// lanes' chunks in the order they came. What it holds stays at a few chunks
// a thread however much goes through. Where no thread can be had, the bytes
// are hashed as they come. Destroying it ends the threads, finished or not.
class LanePipe : public DigestFeed {
 public:
  static constexpr std::size_t kLaneChunk = 1u << 20;
  // Four threads hash some 7 GB/s, several times what a disk reads or
  // writes, and an install runs two pipes (base and result) at once: more
  // would only cost memory (a chunk and, under Wine, a thread's own data
  // each) and wake-ups.
  static constexpr unsigned kDefaultThreads = 4;

  // Hashes the bytes as they come, on the caller's thread, with no chunks.
  static constexpr unsigned kInline = ~0u;

  // `threads` 0 takes kDefaultThreads, at most one a lane and one a core;
  // kInline none.
  // With `crc`, the CRC-32 of the bytes is worked out too, as they are
  // handed over.
  LanePipe(unsigned lanes, unsigned block_shift, bool crc, unsigned threads = 0);
  LanePipe(const LanePipe&) = delete;
  LanePipe& operator=(const LanePipe&) = delete;
  ~LanePipe() override;

  void Feed(const std::uint8_t* data, std::size_t size) override;
  // A free chunk of kLaneChunk bytes for the caller to put the next bytes
  // in, so that they are hashed where they lie instead of copied; null when
  // they could not be (no threads, lane blocks smaller than a chunk, or the
  // bytes so far not ending at a chunk's start). FeedLent hands on its
  // first `size` bytes (at most a chunk) as the next ones; the caller may
  // read them until its next call.
  std::uint8_t* Lend();
  void FeedLent(std::size_t size);
  // Waits for every byte handed on; true when every lane's SHA-1 is the
  // one at `expected` (lanes x 20 bytes). `*crc` gets the CRC-32 (0 unless
  // asked for). Once only.
  bool Finish(const std::uint8_t* expected, std::uint32_t* crc);
  std::uint64_t fed() const { return fed_; }

 private:
  struct Chunk {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    unsigned lane = 0;
  };
  struct Lanes;  // the SDK's SHA-1 states, kept out of this header
  void Run(unsigned worker);
  int TakeFree();
  void Hand();
  void StopThreads();

  unsigned lanes_;
  unsigned block_shift_;
  bool with_crc_;
  std::uint32_t crc_ = 0;
  std::uint64_t fed_ = 0;
  std::unique_ptr<Lanes> sha_;
  std::vector<Chunk> chunks_;
  // The chunk being filled (an index into chunks_), or -1 for none; the
  // one lent, or -1.
  int filling_ = -1;
  int lent_ = -1;
  std::mutex mutex_;
  // Each thread waits on its own for chunks, so that handing one on wakes
  // only the thread that hashes it; the feeding thread waits on `freed_`.
  std::unique_ptr<std::condition_variable[]> queued_changed_;
  std::condition_variable freed_;
  // Under mutex_: the free chunks, and each thread's chunks to hash, in order.
  std::vector<int> free_;
  std::vector<std::vector<int>> queued_;
  unsigned busy_ = 0;  // chunks handed on and not yet hashed
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace patcher
