#include "install/archive_exclusion_list.h"

#include <algorithm>
#include <cstring>

namespace patcher {

namespace {

// std::string_view compares char, which is signed on most targets; names carry
// Windows-1251 bytes above 127, so compare them as unsigned bytes explicitly.
int CompareBytes(const char* a, std::size_t a_size, const char* b, std::size_t b_size) {
  const int prefix = std::memcmp(a, b, std::min(a_size, b_size));
  if (prefix != 0) return prefix;
  return a_size < b_size ? -1 : (a_size > b_size ? 1 : 0);
}

bool Less(std::string_view a, std::string_view b) {
  return CompareBytes(a.data(), a.size(), b.data(), b.size()) < 0;
}

}  // namespace

void ExclusionList::Sort() { std::sort(names_.begin(), names_.end(), Less); }

bool ExclusionList::Contains(const char* name, std::size_t size) const {
  std::size_t low = 0;
  std::size_t high = names_.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const std::string_view probe = names_[middle];
    const int order = CompareBytes(probe.data(), probe.size(), name, size);
    if (order == 0) return true;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return false;
}

}  // namespace patcher
