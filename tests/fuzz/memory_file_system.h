#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "install/file_system.h"

namespace patcher {

// A file system held in memory, for fuzzing the install without touching the
// disk. Paths are the stored bytes as they stand. Every write counts against a
// byte budget; past it writes fail as on a full disk, so hostile inputs cannot
// make it grow without bound.
class MemoryFileSystem : public FileSystem {
 public:
  explicit MemoryFileSystem(std::size_t byte_budget = 64u << 20);
  ~MemoryFileSystem() override;

  std::map<std::string, std::string>& files() { return files_; }
  const std::set<std::string>& folders() const { return folders_; }
  // Bytes written so far, whatever became of them.
  std::size_t bytes_written() const { return bytes_written_; }

  std::unique_ptr<WritableFile> CreateFile(const std::string& path) override;
  bool ReadFile(const std::string& path, std::size_t max_size, std::string* contents) override;
  // A folder is made anywhere (its parent need not exist), but never where
  // a file is.
  bool MakeFolder(const std::string& path) override;
  bool IsFolder(const std::string& path) override { return folders_.count(path) != 0; }
  // Only a folder that holds no file and no folder.
  void RemoveFolder(const std::string& path) override;
  // One volume, of the byte budget, with what is left of it free.
  bool FreeSpace(const std::string& folder, VolumeSpace* space) override;
  void RemoveFile(const std::string& path) override;
  bool SyncFile(const std::string& path) override;
  bool ReplaceFile(const std::string& source, const std::string& target) override;
  // A second name for the same bytes, as a hard link gives one.
  AsideResult SetAside(const std::string& target, const std::string& aside) override;
  void RecoverAside(const std::string& target, const std::string& aside) override;
  void SyncFolders() override {}
  zlib_filefunc_def* ZipFileFunctions() override { return &zip_functions_; }

  // Takes `size` bytes from the budget; false when it is spent.
  bool Spend(std::size_t size);
  // Files the install created (plain or archive) that were neither put in
  // place by ReplaceFile nor removed: its temporaries left behind. A name
  // ending in ".updtmp" alone proves nothing, since a patch may name such a
  // target.
  std::set<std::string> Leftovers() const;
  void NoteCreated(const std::string& path) { unreplaced_.insert(path); }
  // Paths that ReplaceFile put a file at, and paths RemoveFile deleted.
  const std::set<std::string>& replaced() const { return replaced_; }
  const std::set<std::string>& removed() const { return removed_; }

  // Archive streams opened through ZipFileFunctions and not yet closed.
  int open_zip_streams() const { return open_zip_streams_; }
  void CountZipStream(int change) { open_zip_streams_ += change; }

 private:
  std::map<std::string, std::string> files_;
  std::set<std::string> folders_;
  std::set<std::string> unreplaced_;
  std::set<std::string> replaced_;
  std::set<std::string> removed_;
  std::size_t byte_budget_;
  std::size_t bytes_written_ = 0;
  int open_zip_streams_ = 0;
  zlib_filefunc_def zip_functions_;
};

}  // namespace patcher
