#pragma once

#include <set>
#include <string>
#include <vector>

#include <minizip/ioapi.h>

#include "install/file_system.h"

namespace patcher {

// The host name of a stored path: each backslash becomes '/', and the
// Windows-1251 bytes become UTF-8, as Wine names the files of a Russian
// Windows program. Relative paths stay relative to the current directory.
std::string HostPath(const std::string& stored);

// The install's file system on Linux and other POSIX hosts.
class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem();
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  // unlink(2) of whatever is there, then open(2) with O_CREAT | O_EXCL |
  // O_NOFOLLOW: a link at the name is removed, never followed.
  std::unique_ptr<WritableFile> CreateFile(const std::string& path) override;
  // pread(2) at any offset; archives' bytes are copied from it by
  // copy_file_range(2) where the kernel has it.
  std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) override;
  bool ReadFile(const std::string& path, std::size_t max_size, std::string* contents) override;
  bool MakeFolder(const std::string& path) override;
  bool IsFolder(const std::string& path) override;
  // rmdir(2), which fails on a folder that holds anything and never follows
  // a link at the name.
  void RemoveFolder(const std::string& path) override;
  // statvfs(2): the blocks free to this process (to root, the reserved ones
  // too), on the device stat(2) names. Unknown on a file system that may
  // store less than it is given (btrfs, ZFS, bcachefs: compression, shared
  // copies), where the estimate could refuse an install that fits.
  bool FreeSpace(const std::string& folder, VolumeSpace* space) override;
  void RemoveFile(const std::string& path) override;
  bool SyncFile(const std::string& path) override;
  // rename(2): atomic, and it replaces an existing target.
  bool ReplaceFile(const std::string& source, const std::string& target) override;
  // link(2), which gives the file a second name and leaves the target's as
  // it is; rename(2) where that fails (no hard links, no room for a name).
  AsideResult SetAside(const std::string& target, const std::string& aside) override;
  void RecoverAside(const std::string& target, const std::string& aside) override;
  // fsync of every folder on the way to each target replaced since the last
  // call, so that new folders' own entries are durable too.
  void SyncFolders() override;
  // Nothing to clear on POSIX (a file's own mode does not keep it from being
  // replaced or deleted): refuses a replaced target that is a folder and any
  // file in a folder this process may not change.
  bool PrepareToChange(const std::vector<std::string>& replaced,
                       const std::vector<std::string>& removed) override;
  zlib_filefunc_def* ZipFileFunctions() override { return &zip_functions_; }

 private:
  zlib_filefunc_def zip_functions_;
  std::set<std::string> folders_to_sync_;
};

}  // namespace patcher
