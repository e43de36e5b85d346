/*
 * Hashes one stream of bytes as several SHA-1 lanes in parallel, with an optional CRC-32 over the
 * whole stream. The feeding thread cuts the stream into chunks, each for one lane, and queues them
 * for the worker that has the lane; workers hash them and put them back on the free list. One
 * mutex guards the queues, the free list and the busy count. Finish waits for the last busy chunk,
 * then compares the digests. Without workers, the bytes go through LaneDigests on the caller's
 * thread.
 */
#include "install/lane_pipe.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "Sha1.h"
#include "payload/lane_digests.h"

namespace patcher {

namespace {

std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  // zlib's crc32 takes an unsigned count.
  for (std::size_t done = 0; done < size;) {
    const std::size_t piece = std::min<std::size_t>(size - done, 1u << 30);
    crc = static_cast<std::uint32_t>(crc32(crc, data + done, static_cast<uInt>(piece)));
    done += piece;
  }
  return crc;
}

}  // namespace

struct LanePipe::Lanes {
  // The threads' states, one a lane: each lane's is touched only by the
  // thread that has the lane, and by Finish once they are all done.
  std::vector<CSha1> lanes;
  // Where no thread could be had.
  std::unique_ptr<LaneDigests> inline_digests;
};

LanePipe::LanePipe(unsigned lanes, unsigned block_shift, bool crc, unsigned threads)
    : lanes_(lanes), block_shift_(block_shift), with_crc_(crc), sha_(std::make_unique<Lanes>()) {
  PrepareSha1();
  crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  if (threads == kInline) {
    threads = 0;
  } else if (threads == 0) {
    // hardware_concurrency may return 0 when the count is unknown; one thread is used then.
    threads = std::min(kDefaultThreads, std::max(1u, std::thread::hardware_concurrency()));
  }
  // A lane stays with one thread, so threads beyond the number of lanes would never get work.
  threads = std::min(threads, lanes_);
  const std::size_t chunk = static_cast<std::size_t>(
      std::min<std::uint64_t>(kLaneChunk, std::uint64_t{1} << block_shift));
  // A chunk for each thread to hash, one to fill, and one to spare so that
  // filling does not wait for the slowest thread.
  chunks_.resize(threads == 0 ? 0 : threads + 2);
  bool ready = true;
  for (Chunk& c : chunks_) {
    c.bytes.reset(new (std::nothrow) std::uint8_t[chunk]);
    ready = ready && c.bytes != nullptr;
  }
  if (ready) {
    sha_->lanes.resize(lanes_);
    for (CSha1& lane : sha_->lanes) Sha1_Init(&lane);
    for (int i = static_cast<int>(chunks_.size()) - 1; i >= 0; --i) free_.push_back(i);
    queued_.resize(threads);
    queued_changed_ = std::make_unique<std::condition_variable[]>(threads);
    try {
      for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Run(i); });
    } catch (const std::system_error&) {
      // Joins the threads that did start and empties threads_, which selects inline hashing below.
      StopThreads();
    }
  }
  if (threads_.empty()) {
    chunks_.clear();
    sha_->inline_digests = std::make_unique<LaneDigests>(lanes_, block_shift_);
  }
}

LanePipe::~LanePipe() { StopThreads(); }

void LanePipe::StopThreads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  for (std::size_t i = 0; i < threads_.size(); ++i) queued_changed_[i].notify_one();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void LanePipe::Run(unsigned worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_changed_[worker].wait(lock,
                                 [this, worker] { return stop_ || !queued_[worker].empty(); });
    // Stopping wins over queued chunks, which are dropped unhashed; digests are complete only
    // because Finish waits for busy_ to reach 0 first.
    if (stop_) return;
    const int id = queued_[worker].front();
    queued_[worker].erase(queued_[worker].begin());
    Chunk& chunk = chunks_[id];
    // Hashing needs no lock: the chunk is on no list now, and its lane belongs to this worker
    // alone.
    lock.unlock();
    Sha1_Update(&sha_->lanes[chunk.lane], chunk.bytes.get(), chunk.size);
    lock.lock();
    // Feed appends at chunk.size, so it must be 0 again before the chunk counts as free.
    chunk.size = 0;
    free_.push_back(id);
    --busy_;
    // Only the feeding thread waits for free chunks.
    freed_.notify_one();
  }
}

void LanePipe::Hand() {
  std::size_t worker = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Chunk& chunk = chunks_[filling_];
    // A fixed worker per lane and a first-in, first-out queue keep the lane's bytes in stream
    // order: with 4 threads, lanes 1 and 5 both go to worker 1.
    worker = chunk.lane % threads_.size();
    queued_[worker].push_back(filling_);
    ++busy_;
    filling_ = -1;
  }
  queued_changed_[worker].notify_one();
}

int LanePipe::TakeFree() {
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [this] { return !free_.empty(); });
  const int id = free_.back();
  free_.pop_back();
  return id;
}

std::uint8_t* LanePipe::Lend() {
  // A chunk is lent only when the caller can fill it from its start: the stream stands on a chunk
  // boundary, no chunk is partly filled, and blocks are large enough for full-size chunks.
  // Otherwise the caller gets null and has to use Feed.
  if (threads_.empty() || (std::uint64_t{1} << block_shift_) < kLaneChunk ||
      fed_ % kLaneChunk != 0 || filling_ >= 0) {
    return nullptr;
  }
  // Asking again before feeding returns the same chunk.
  if (lent_ < 0) lent_ = TakeFree();
  return chunks_[lent_].bytes.get();
}

void LanePipe::FeedLent(std::size_t size) {
  // Needs a chunk from Lend that has not been fed since, holding `size` bytes from its start.
  Chunk& chunk = chunks_[lent_];
  if (with_crc_) crc_ = UpdateCrc(crc_, chunk.bytes.get(), size);
  chunk.size = size;
  chunk.lane = LaneOf(fed_, lanes_, block_shift_);
  fed_ += size;
  filling_ = lent_;
  lent_ = -1;
  Hand();
}

void LanePipe::Feed(const std::uint8_t* data, std::size_t size) {
  if (lent_ >= 0) {
    // Bytes from elsewhere: the lent chunk is not used.
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(lent_);
    lent_ = -1;
  }
  const std::uint64_t at = fed_;
  fed_ += size;
  if (with_crc_) crc_ = UpdateCrc(crc_, data, size);
  if (threads_.empty()) {
    sha_->inline_digests->Update(data, size);
    return;
  }
  const std::uint64_t block = std::uint64_t{1} << block_shift_;
  const std::uint64_t chunk_size = std::min<std::uint64_t>(kLaneChunk, block);
  std::uint64_t offset = at;
  while (size != 0) {
    if (filling_ < 0) {
      filling_ = TakeFree();
      chunks_[filling_].lane = LaneOf(offset, lanes_, block_shift_);
    }
    // Only this thread fills the chunk it took: it is no thread's until
    // handed on.
    Chunk& chunk = chunks_[filling_];
    // Stops at the next chunk boundary, so no chunk spans two blocks. With a chunk_size of 1024,
    // offset 1000 leaves room for 24 bytes. The mask relies on chunk_size being a power of two.
    const auto piece = static_cast<std::size_t>(
        std::min<std::uint64_t>(size, chunk_size - (offset & (chunk_size - 1))));
    std::memcpy(chunk.bytes.get() + chunk.size, data, piece);
    chunk.size += piece;
    data += piece;
    size -= piece;
    offset += piece;
    if ((offset & (chunk_size - 1)) == 0) Hand();
  }
}

bool LanePipe::Finish(const std::uint8_t* expected, std::uint32_t* crc) {
  std::vector<std::uint8_t> digests(20 * std::size_t{lanes_});
  if (threads_.empty()) {
    sha_->inline_digests->Final(digests.data());
  } else {
    // The stream may end inside a chunk; its bytes still have to be hashed.
    if (filling_ >= 0) Hand();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      freed_.wait(lock, [this] { return busy_ == 0; });
    }
    // `expected` holds 20 bytes a lane in lane order, so 3 lanes compare 60 bytes. This closes the
    // hash states: nothing can be fed afterwards.
    for (unsigned i = 0; i < lanes_; ++i) Sha1_Final(&sha_->lanes[i], digests.data() + 20 * i);
  }
  *crc = crc_;
  return std::memcmp(digests.data(), expected, digests.size()) == 0;
}

}  // namespace patcher
