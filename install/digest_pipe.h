#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace patcher {

// What takes the bytes a digest is worked out over, in order.
class DigestFeed {
 public:
  virtual ~DigestFeed() = default;
  virtual void Feed(const std::uint8_t* data, std::size_t size) = 0;
};

// The SHA-1 (and CRC-32) of bytes handed over in order, worked out on a
// thread of its own, so that hashing a file costs the install no time beside
// reading and writing it. Bytes are copied into a few blocks: what it holds
// stays at kDigestBlocks blocks however much goes through. Where no thread
// can be had, the bytes are hashed as they come. Destroying it ends the
// thread, finished or not.
class DigestPipe : public DigestFeed {
 public:
  static constexpr std::size_t kDigestBlock = 1u << 20;
  static constexpr std::size_t kDigestBlocks = 8;

  // With `crc`, the CRC-32 is worked out too (it costs as much again).
  // Fewer than kThreadedSize bytes `expected` are hashed as they come: a
  // thread and its blocks would cost more than they save.
  static constexpr std::uint64_t kThreadedSize = 4u << 20;
  explicit DigestPipe(bool crc = false, std::uint64_t expected = kThreadedSize);
  DigestPipe(const DigestPipe&) = delete;
  DigestPipe& operator=(const DigestPipe&) = delete;
  ~DigestPipe() override;

  // Hands on the next `size` bytes.
  void Feed(const std::uint8_t* data, std::size_t size) override;
  // Waits for every byte handed on and gives their SHA-1 and CRC-32 (0
  // unless asked for). Once only.
  void Finish(std::uint8_t sha1[20], std::uint32_t* crc);
  std::uint64_t fed() const { return fed_; }

 private:
  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
  };
  void Hash(const std::uint8_t* data, std::size_t size);
  void Run();
  void Hand();

  struct Sha1State;  // the LZMA SDK's, kept out of this header
  std::unique_ptr<Sha1State> sha_;
  bool with_crc_;
  std::uint32_t crc_ = 0;
  std::uint64_t fed_ = 0;
  Block blocks_[kDigestBlocks];
  std::mutex mutex_;
  std::condition_variable changed_;
  // Blocks handed to the thread run from `taken_` to `handed_` (counted
  // without end, the block is the count modulo kDigestBlocks); the one being
  // filled is `handed_`.
  std::uint64_t handed_ = 0;
  std::uint64_t taken_ = 0;
  bool stop_ = false;
  bool threaded_ = false;
  std::thread thread_;
};

}  // namespace patcher
