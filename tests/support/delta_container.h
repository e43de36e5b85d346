#pragma once

// Containers with delta records, laid out byte by byte as the patcher reads
// them (payload/delta_record.h), for tests that need them before the
// authoring tool writes them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace patcher::testing {

// Where a delta record's fields lie in its body (from its mark on).
inline constexpr std::size_t kDeltaBaseSizeAt = 4;
inline constexpr std::size_t kDeltaBaseSha1At = 12;
inline constexpr std::size_t kDeltaResultSha1At = 40;
inline constexpr std::size_t kDeltaResultCrcAt = 60;
inline constexpr std::size_t kDeltaStreamAt = 68;

// A record body of plain bytes: the u32 count and the bytes.
std::string PlainBody(const std::string& bytes);
// A delta record body: the mark, the fields of `base` and `result`, and the
// stream the delta encoder makes from one to the other.
std::string DeltaBody(const std::string& base, const std::string& result);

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
