#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <minizip/ioapi.h>

#include "install/file_system.h"

namespace patcher::testing {

// The calls a FaultyFileSystem counts, file-system seam and archive calls.
enum class FsCall {
  kCreateFile,
  kWrite,
  kClose,
  kReadFile,
  kMakeFolder,
  kRemoveFile,
  kSyncFile,
  kReplaceFile,
  kSyncFolders,
  kZipOpen,
  kZipRead,
  kZipWrite,
  kZipTell,
  kZipSeek,
  kZipClose,
};

const char* FsCallName(FsCall call);

// A file system over another (usually PosixFileSystem) that counts every call
// by kind, from 1, and can make the Nth call of a kind fail, throw
// std::bad_alloc (seam calls only; archive calls run inside minizip's C code)
// or run an action first:
//   files.FailNth(FsCall::kReplaceFile, 2);
// A failing call does nothing, except that a failing Write writes half of its
// bytes, and a failing Close or archive close still closes. The seam calls,
// archive opens and archive closes are also logged, in order, as lines like
// "CreateFile a.txt.updtmp" or "ZipOpen data\\a.zip.updtmp".
class FaultyFileSystem : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& base);
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  void FailNth(FsCall call, int nth);
  void ThrowBadAllocAtNth(FsCall call, int nth);
  void OnNth(FsCall call, int nth, std::function<void()> action);

  int Count(FsCall call) const;
  const std::vector<std::string>& log() const { return log_; }

  std::unique_ptr<WritableFile> CreateFile(const std::string& path) override;
  bool ReadFile(const std::string& path, std::size_t max_size, std::string* contents) override;
  void MakeFolder(const std::string& path) override;
  void RemoveFile(const std::string& path) override;
  bool SyncFile(const std::string& path) override;
  bool ReplaceFile(const std::string& source, const std::string& target) override;
  void SyncFolders() override;
  zlib_filefunc_def* ZipFileFunctions() override { return &zip_functions_; }

  // Counts the call, logs `line` when it is not empty, runs the action set
  // for it, and tells whether it is to fail. Public for the wrappers.
  bool Enter(FsCall call, const std::string& line);

 private:
  enum class Effect { kFail, kThrow };

  FileSystem& base_;
  zlib_filefunc_def* base_zip_;
  zlib_filefunc_def zip_functions_;
  std::map<FsCall, int> counts_;
  std::map<std::pair<FsCall, int>, Effect> effects_;
  std::map<std::pair<FsCall, int>, std::function<void()>> actions_;
  std::vector<std::string> log_;

  friend struct ZipWrappers;
};

}  // namespace patcher::testing
