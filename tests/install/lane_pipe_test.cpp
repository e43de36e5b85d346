// The lane pipe's digests against the ones worked out in order on one
// thread, however the bytes come: copied in pieces of any size, or made in
// the chunks it lends; with one thread or several; with lanes of blocks
// smaller or larger than a chunk.
#include "install/lane_pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "payload/lane_digests.h"

namespace patcher {
namespace {

std::vector<std::uint8_t> Noise(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t seed = 7;
  for (std::uint8_t& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

std::vector<std::uint8_t> InOrder(const std::vector<std::uint8_t>& bytes, unsigned lanes,
                                  unsigned shift) {
  LaneDigests digests(lanes, shift);
  digests.Update(bytes.data(), bytes.size());
  std::vector<std::uint8_t> out(20 * lanes);
  digests.Final(out.data());
  return out;
}

struct PipeCase {
  const char* name;
  unsigned lanes, shift, threads;
  std::size_t size;
  std::size_t piece;  // bytes a Feed, 0 for whole lent chunks where lent
};

class LanePipeDigests : public ::testing::TestWithParam<PipeCase> {};

TEST_P(LanePipeDigests, AreTheLanesOfTheBytesInOrder) {
  const PipeCase& c = GetParam();
  const std::vector<std::uint8_t> bytes = Noise(c.size);
  const std::vector<std::uint8_t> expected = InOrder(bytes, c.lanes, c.shift);
  LanePipe pipe(c.lanes, c.shift, true, c.threads);
  std::size_t lent = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::uint8_t* chunk = c.piece == 0 ? pipe.Lend() : nullptr;
    const std::size_t piece =
        std::min(bytes.size() - at, chunk != nullptr ? LanePipe::kLaneChunk : c.piece);
    if (chunk != nullptr) {
      std::memcpy(chunk, bytes.data() + at, piece);
      pipe.FeedLent(piece);
      ++lent;
    } else {
      pipe.Feed(bytes.data() + at, std::max<std::size_t>(piece, 1));
    }
    at += std::max<std::size_t>(piece, 1);
  }
  // Lanes of blocks of at least a chunk, on threads, are made in place.
  EXPECT_EQ(lent != 0, c.piece == 0 && (1u << c.shift) >= LanePipe::kLaneChunk &&
                           c.threads != LanePipe::kInline)
      << c.name;
  std::uint32_t crc = 0;
  EXPECT_TRUE(pipe.Finish(expected.data(), &crc)) << c.name;
  EXPECT_EQ(pipe.fed(), bytes.size());
  std::vector<std::uint8_t> other = expected;
  other[other.size() - 1] ^= 1;
  LanePipe damaged(c.lanes, c.shift, false, c.threads);
  damaged.Feed(bytes.data(), bytes.size());
  EXPECT_FALSE(damaged.Finish(other.data(), &crc)) << c.name;
}

const PipeCase kCases[] = {
    {"eight lanes of 1 MiB, lent chunks, a short last one", 8, 20, 4, (19u << 20) + 12345, 0},
    {"eight lanes of 1 MiB, odd pieces copied", 8, 20, 3, (9u << 20) + 7, 333333},
    {"five lanes of 64 KiB, more lanes than threads", 5, 16, 2, (3u << 20) + 99, 0},
    {"three lanes of 4 MiB blocks, lent chunks", 3, 22, 8, 21u << 20, 0},
    {"one lane on one thread", 1, 20, 1, (2u << 20) + 1, 0},
    {"more lanes than bytes", 64, 16, 8, 1000, 100},
    {"eight lanes hashed as they come, nothing lent", 8, 20, LanePipe::kInline, (5u << 20) + 3, 0},
    {"eight lanes hashed as they come, odd pieces", 8, 20, LanePipe::kInline, (3u << 20) + 1,
     77777},
};

INSTANTIATE_TEST_SUITE_P(Cases, LanePipeDigests, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PipeCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace patcher
