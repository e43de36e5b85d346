#include "install/commit_list.h"

#include "payload/failure.h"

namespace patcher {

void AddToCommitList(CommitList& list, const std::string& target, const std::string& key) {
  if (!list.seen.insert(key).second) throw UnknownFailure{};
  try {
    list.targets.push_back(target);
  } catch (...) {
    list.seen.erase(key);
    throw;
  }
}

}  // namespace patcher
