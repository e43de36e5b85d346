#pragma once

// Containers with delta records, laid out byte by byte as the patcher reads
// them (payload/delta_record.h), for tests that need them before the
// authoring tool writes them.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace patcher::testing {

// Where a delta record's fields lie in its body (from its mark on).
inline constexpr std::size_t kDeltaBaseSizeAt = 4;
inline constexpr std::size_t kDeltaBaseSha1At = 12;
inline constexpr std::size_t kDeltaResultSha1At = 40;
inline constexpr std::size_t kDeltaResultCrcAt = 60;
inline constexpr std::size_t kDeltaLaneCountAt = 68;
// Without lanes.
inline constexpr std::size_t kDeltaStreamAt = 69;
// With lanes: the base's lane digests, then the result's.
inline constexpr std::size_t kDeltaBaseLanesAt = 70;
inline constexpr std::size_t DeltaResultLanesAt(unsigned lanes) { return 70 + 20 * lanes; }

// Lanes of 64 KiB blocks, so that a file of a few hundred KB fills several.
inline constexpr unsigned kTestLaneBlockShift = 16;

// A record body of plain bytes: the u32 count and the bytes.
std::string PlainBody(const std::string& bytes);
// A delta record body: the mark, the fields of `base` and `result`, and the
// stream the delta encoder makes from one to the other.
// With `lanes`, the record has lane digests of that many lanes of blocks
// of 2^kTestLaneBlockShift bytes.
std::string DeltaBody(const std::string& base, const std::string& result, unsigned lanes = 0);
// The same with the delta stream of LZMA data on the base with `filter`,
// whatever the encoder would choose.
std::string LzmaDeltaBody(const std::string& base, const std::string& result,
                          std::uint8_t filter = 0, unsigned lanes = 0);

// The record's lane part for `lanes` lanes (none for 0): the count, and
// with lanes the block shift and the lane digests of `base` and of `result`
// as handed over by the two callbacks (each called once, hands over every
// byte in order to the function it is given).
using FeedBytes = std::function<void(const std::uint8_t*, std::size_t)>;
std::string LanePart(unsigned lanes, unsigned block_shift,
                     const std::function<void(const FeedBytes&)>& base,
                     const std::function<void(const FeedBytes&)>& result);

// One archive record: new entries (name, body) and excluded names.
struct ArchiveBodies {
  std::string path;
  std::vector<std::pair<std::string, std::string>> entries;
  std::vector<std::string> excluded;
};

// A container: version, whole files (target, body), archives, removals.
struct BodiesContainer {
  std::int32_t version = 0;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<ArchiveBodies> archives;
  std::vector<std::string> removals;
};

std::vector<std::uint8_t> BuildBodiesContainer(const BodiesContainer& container);

}  // namespace patcher::testing
