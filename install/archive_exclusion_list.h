#pragma once

#include <deque>
#include <string_view>

namespace patcher {

// The names one archive record keeps out of the rebuilt archive: every new
// entry's name and every excluded name. Filled completely, sorted once, then
// searched for each old entry. Names compare as unsigned bytes, exactly. The
// list holds views: the names' bytes (the container's, in the rebuild) must
// outlive it. A copy of each of 200,000 names held its own heap block. They
// are kept in a deque, which grows without copying what it holds.
class ExclusionList {
 public:
  void Add(std::string_view name) { names_.push_back(name); }
  // Sorts ascending by unsigned byte-wise comparison, shorter prefix first.
  void Sort();
  // Whether `name` is on the list; only valid after Sort.
  bool Contains(const char* name, std::size_t size) const;

 private:
  std::deque<std::string_view> names_;
};

}  // namespace patcher
