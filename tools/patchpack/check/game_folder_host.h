#pragma once

// What `check` asks of the host about the game folder, beyond reading it:
// what stands at a name, whether the install could create a file there,
// whether the commit could replace or delete a file, and the free space.
// Every question only looks; nothing here changes the folder. Paths are the
// container's stored form (Windows-1251, backslashes), relative to the game
// folder, which is the current directory while `check` runs.

#include <cstdint>
#include <memory>
#include <string>

#include "install/file_system.h"

namespace patchpack {

// What stands at a name itself (a link is not followed).
enum class NameKind { kNothing, kFile, kFolder, kOther };

// How the commit's preparation would find one file it replaces or deletes.
struct ChangeFinding {
  // The preparation would pass it: nothing there, a folder named for removal
  // (left alone), or a file that is free to be replaced or deleted.
  bool ready = true;
  // The file carries the read-only attribute, which the Windows patcher
  // clears before the commit and puts back when the install fails.
  bool read_only = false;
  // Why it is not ready, in English ("held open by another program ...").
  std::string problem;
};

// The game folder's volume.
struct VolumeSpace {
  std::uint64_t free_bytes = 0;  // what this user may still write
  std::uint64_t block_size = 0;  // the unit a file's bytes take space in
};

class GameFolderHost {
 public:
  virtual ~GameFolderHost() = default;

  // The host's own file system of the install, the one the patcher uses: the
  // dry run reads through it (files, archives, the stamp) and takes its
  // NameKey, and calls nothing of it that writes.
  virtual patcher::FileSystem& files() = 0;
  virtual NameKind KindAt(const std::string& path) = 0;
  // Whether `path` is a folder once links are followed.
  virtual bool IsFolder(const std::string& path) = 0;
  // Why the install could not create a file at `path`, whose folder exists;
  // empty when it could. What stands at the name itself is the caller's.
  virtual std::string WhyCannotCreate(const std::string& path) = 0;
  // What the commit's preparation would find at `path`, to be replaced
  // (`replace`) or deleted, judged as the patcher on this host judges it.
  virtual ChangeFinding ProbeChange(const std::string& path, bool replace) = 0;
  // False when the volume cannot tell.
  virtual bool Space(VolumeSpace* space) = 0;
};

// The host's implementation for the current directory (posix_game_folder.cpp
// or win32_game_folder.cpp, whichever the platform builds).
std::unique_ptr<GameFolderHost> OpenGameFolderHost();

}  // namespace patchpack
