#include "install/free_space_check.h"

#include <map>
#include <optional>
#include <string>

#include "install/commit_list.h"
#include "install/parent_folders.h"
#include "payload/failure.h"

namespace patcher {

namespace {

// The existing folder nearest to the one that will hold `target`'s
// temporary: the innermost of its folders that exists, or the game folder.
std::string NearestExistingFolder(FileSystem& files, const std::string& target) {
  const std::vector<std::string> folders = ParentFolders(target);
  const std::size_t existing = CountExistingFolders(files, folders);
  return existing == 0 ? "." : folders[existing - 1];
}

bool SameVolume(const VolumeSpace& a, const VolumeSpace& b) {
  return a.volume == b.volume && a.size == b.size && a.available == b.available;
}

}  // namespace

void CheckFreeSpace(FileSystem& files, const std::vector<TemporaryNeed>& needs,
                    const char16_t* write_error) {
  for (const TemporaryNeed& need : needs) files.RemoveTemporary(TemporaryPath(need.target));

  struct Volume {
    VolumeSpace space;
    std::uint64_t need = 0;
  };
  std::vector<Volume> volumes;  // a handful at most
  // Asked once per folder of a target, and the system once per existing
  // folder: thousands of new folders in one that exists cost one question.
  std::map<std::string, std::string> nearest_of;  // target's folder -> nearest existing
  std::map<std::string, std::optional<VolumeSpace>> space_of;  // existing folder -> its volume
  for (const TemporaryNeed& need : needs) {
    const std::size_t last = need.target.rfind('\\');
    const std::string folder = last == std::string::npos ? "" : need.target.substr(0, last);
    auto nearest = nearest_of.find(folder);
    if (nearest == nearest_of.end()) {
      nearest = nearest_of.emplace(folder, NearestExistingFolder(files, need.target)).first;
    }
    auto found = space_of.find(nearest->second);
    if (found == space_of.end()) {
      VolumeSpace space;
      std::optional<VolumeSpace> known;
      if (files.FreeSpace(nearest->second, &space)) known = space;
      found = space_of.emplace(nearest->second, known).first;
    }
    if (!found->second) continue;
    Volume* volume = nullptr;
    for (Volume& known : volumes) {
      if (SameVolume(known.space, *found->second)) volume = &known;
    }
    if (volume == nullptr) volume = &volumes.emplace_back(Volume{*found->second, 0});
    volume->need += need.bytes;
  }
  for (const Volume& volume : volumes) {
    if (volume.need > volume.space.available) throw MessageFailure{write_error};
  }
}

}  // namespace patcher
