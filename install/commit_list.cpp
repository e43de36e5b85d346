#include "install/commit_list.h"

#include "payload/failure.h"

namespace patcher {

void AddToCommitList(CommitList& list, const std::string& target) {
  if (!list.seen.insert(target).second) throw UnknownFailure{};
  try {
    list.targets.push_back(target);
  } catch (...) {
    list.seen.erase(target);
    throw;
  }
}

}  // namespace patcher
