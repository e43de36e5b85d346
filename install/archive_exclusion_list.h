#pragma once

#include <string>
#include <vector>

namespace patcher {

// The names one archive record keeps out of the rebuilt archive: every new
// entry's name and every excluded name. Filled completely, sorted once, then
// searched for each old entry. Names compare as unsigned bytes, exactly.
class ExclusionList {
 public:
  void Add(std::string name) { names_.push_back(std::move(name)); }
  // Sorts ascending by unsigned byte-wise comparison, shorter prefix first.
  void Sort();
  // Whether `name` is on the list; only valid after Sort.
  bool Contains(const char* name, std::size_t size) const;

 private:
  std::vector<std::string> names_;
};

}  // namespace patcher
