#include "install/free_space_check.h"

#include <map>
#include <optional>
#include <string>

#include "install/commit_list.h"
#include "install/parent_folders.h"
#include "payload/failure.h"

namespace patcher {

namespace {

// The volume of the folder that will hold `target`'s temporary: the
// nearest of its folders that exists, or the game folder.
std::optional<VolumeSpace> VolumeOf(FileSystem& files, const std::string& target) {
  const std::vector<std::string> folders = ParentFolders(target);
  const std::size_t existing = CountExistingFolders(files, folders);
  VolumeSpace space;
  if (!files.FreeSpace(existing == 0 ? "." : folders[existing - 1], &space)) return std::nullopt;
  return space;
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
  std::map<std::string, std::optional<VolumeSpace>> by_folder;
  for (const TemporaryNeed& need : needs) {
    const std::size_t last = need.target.rfind('\\');
    const std::string folder = last == std::string::npos ? "" : need.target.substr(0, last);
    auto found = by_folder.find(folder);
    if (found == by_folder.end()) {
      found = by_folder.emplace(folder, VolumeOf(files, need.target)).first;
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
