/*
 * Recorded ranges are disjoint and ordered by start, so a new one need be compared only with its
 * neighbours.
 */
#include "install/archive_extents.h"

namespace patcher {

bool EntryExtents::Claim(std::uint64_t start, std::uint64_t end) {
  const auto next = ranges_.lower_bound(start);
  if (next != ranges_.end() && next->first < end) return false;
  if (next != ranges_.begin() && std::prev(next)->second > start) return false;
  ranges_.emplace_hint(next, start, end);
  return true;
}

}  // namespace patcher
