#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <minizip/ioapi.h>

#include "install/file_system.h"
#include "tests/support/zip_fault_functions.h"

namespace patcher::testing {

// The seam calls a FaultyFileSystem counts.
enum class FsCall {
  kCreateFile,
  kWrite,
  kClose,
  kReadFile,
  kMakeFolder,
  kRemoveFolder,
  kRemoveFile,
  kSyncFile,
  kReplaceFile,
  kSyncFolders,
  kPrepareToChange,
  kSetAside,
  kRecoverAside,
};

const char* FsCallName(FsCall call);
inline void PrintTo(FsCall call, std::ostream* os) { *os << FsCallName(call); }

// A file system over another (usually PosixFileSystem) that counts every call
// by kind, from 1, and can make the Nth call of a kind fail, throw
// std::bad_alloc, or run an action first:
//   files.FailNth(FsCall::kReplaceFile, 2);
// A failing call does nothing, except that a failing Write writes half of its
// bytes and a failing Close still closes. Every call is also logged, in
// order, as a line like "CreateFile a.txt.updtmp". Archives are opened
// through the base's table behind a ZipFaultFunctions, so that any archive
// call can fail too: files.zip().FailNth(ZipCall::kWrite, 3). IsFolder and
// FreeSpace go to the base uncounted; ReportFreeSpace makes every volume
// seem to have that many bytes free, ReportFreeSpaceUnknown as if the system
// could not tell.
class FaultyFileSystem : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& base);
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  void FailNth(FsCall call, int nth);
  void RenameAsides() { rename_asides_ = true; }
  void ThrowBadAllocAtNth(FsCall call, int nth);
  void OnNth(FsCall call, int nth, std::function<void()> action);

  void ReportFreeSpace(std::uint64_t available) { available_ = available; }
  void ReportFreeSpaceUnknown() { free_space_unknown_ = true; }

  int Count(FsCall call) const;
  const std::vector<std::string>& log() const { return log_; }

  std::unique_ptr<WritableFile> CreateFile(const std::string& path) override;
  bool ReadFile(const std::string& path, std::size_t max_size, std::string* contents) override;
  bool MakeFolder(const std::string& path) override;
  bool IsFolder(const std::string& path) override { return base_.IsFolder(path); }
  void RemoveFolder(const std::string& path) override;
  bool FreeSpace(const std::string& folder, VolumeSpace* space) override;
  void RemoveFile(const std::string& path) override;
  // Counted and logged as RemoveFile.
  void RemoveTemporary(const std::string& path) override;
  bool SyncFile(const std::string& path) override;
  bool ReplaceFile(const std::string& source, const std::string& target) override;
  // A failing SetAside keeps nothing and returns kFailed; a failing
  // RecoverAside does nothing. With RenameAsides, SetAside renames the
  // target as a host without hard links does (Windows, FAT), leaving it
  // missing until its replace.
  AsideResult SetAside(const std::string& target, const std::string& aside) override;
  void RecoverAside(const std::string& target, const std::string& aside) override;
  void SyncFolders() override;
  std::string NameKey(const std::string& path) override { return base_.NameKey(path); }
  // Logged as "PrepareToChange" and the paths, each after a space.
  bool PrepareToChange(const std::vector<std::string>& replaced,
                       const std::vector<std::string>& removed) override;
  zlib_filefunc_def* ZipFileFunctions() override { return zip_.table(); }

  ZipFaultFunctions& zip() { return zip_; }

  // Counts the call, logs `line` when it is not empty, runs the action set
  // for it, and tells whether it is to fail. Public for the wrappers.
  bool Enter(FsCall call, const std::string& line);

 private:
  enum class Effect { kFail, kThrow };

  FileSystem& base_;
  bool rename_asides_ = false;
  ZipFaultFunctions zip_;
  std::map<FsCall, int> counts_;
  std::map<std::pair<FsCall, int>, Effect> effects_;
  std::map<std::pair<FsCall, int>, std::function<void()>> actions_;
  std::vector<std::string> log_;
  std::optional<std::uint64_t> available_;
  bool free_space_unknown_ = false;
};

}  // namespace patcher::testing
