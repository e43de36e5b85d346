// The game folder on Linux and other POSIX hosts: the Linux patcher's own
// file system for reading and for its rule on what the commit may change,
// lstat(2), access(2) and statvfs(2) for the rest.
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "tools/patchpack/check/game_folder_host.h"
#include "ui/console/posix_file_system.h"

namespace patchpack {

namespace {

// The folder holding a host path, "." for a bare name.
std::string HostFolderOf(const std::string& host_path) {
  const std::size_t slash = host_path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

class PosixGameFolder : public GameFolderHost {
 public:
  patcher::FileSystem& files() override { return files_; }

  NameKind KindAt(const std::string& path) override {
    struct stat status {};
    if (::lstat(patcher::HostPath(path).c_str(), &status) != 0) return NameKind::kNothing;
    if (S_ISREG(status.st_mode)) return NameKind::kFile;
    if (S_ISDIR(status.st_mode)) return NameKind::kFolder;
    return NameKind::kOther;
  }

  bool IsFolder(const std::string& path) override {
    struct stat status {};
    return ::stat(patcher::HostPath(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }

  // The patcher unlinks whatever stands at the name and creates the file
  // there, both of which need the folder to be writable.
  std::string WhyCannotCreate(const std::string& path) override {
    const std::string folder = HostFolderOf(patcher::HostPath(path));
    if (::access(folder.c_str(), W_OK | X_OK) == 0) return "";
    return "the folder may not be written here (" + std::string(std::strerror(errno)) + ")";
  }

  ChangeFinding ProbeChange(const std::string& path, bool replace) override {
    ChangeFinding finding;
    // The patcher's own rule decides; it changes nothing on POSIX.
    finding.ready =
        replace ? files_.PrepareToChange({path}, {}) : files_.PrepareToChange({}, {path});
    if (finding.ready) return finding;
    if (KindAt(path) == NameKind::kFolder) {
      finding.problem = "a folder stands there, which the commit cannot replace with a file";
    } else {
      finding.problem = "its folder may not be changed here, so the commit could not " +
                        std::string(replace ? "replace" : "delete") + " it";
    }
    return finding;
  }

  bool Space(VolumeSpace* space) override {
    struct statvfs volume {};
    if (::statvfs(".", &volume) != 0) return false;
    space->block_size = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
    space->free_bytes = static_cast<std::uint64_t>(volume.f_bavail) * space->block_size;
    return true;
  }

 private:
  patcher::PosixFileSystem files_;
};

}  // namespace

std::unique_ptr<GameFolderHost> OpenGameFolderHost() { return std::make_unique<PosixGameFolder>(); }

}  // namespace patchpack
