#pragma once

#include <cstdint>
#include <map>

namespace patcher {

// The byte ranges of the old archive that retained entries occupy, from
// local header to the end of the data. A sound archive's entries never share
// bytes; a hostile one can point many directory headers at one entry and so
// make the rebuilt archive many times larger than the old. Claiming each
// range before copying refuses that.
class EntryExtents {
 public:
  // Records [start, end); false when it overlaps a range already recorded.
  bool Claim(std::uint64_t start, std::uint64_t end);

 private:
  std::map<std::uint64_t, std::uint64_t> ranges_;  // start -> end
};

}  // namespace patcher
