#pragma once

#include "install/buffered_zip_reads.h"
#include "install/file_system.h"
#include "ui/win32/program_state.h"

namespace patcher::win32 {

// The install's file system on Windows: the C runtime on narrow (ANSI code
// page) paths, MoveFileExA for the commit, and the program's one minizip
// file-function table behind a read buffer (the Win32 table has none, and
// minizip reads headers a few bytes at a time).
class Win32FileSystem : public FileSystem {
 public:
  std::unique_ptr<WritableFile> CreateFile(const std::string& path) override;
  // CreateFileA for reading, shared with readers only, as minizip's Win32
  // functions open archives; ReadFile at explicit offsets.
  std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) override;
  bool ReadFile(const std::string& path, std::size_t max_size, std::string* contents) override;
  void MakeFolder(const std::string& path) override;
  void RemoveFile(const std::string& path) override;
  // FlushFileBuffers on the closed file, reopened for writing.
  bool SyncFile(const std::string& path) override;
  // MoveFileExA with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: one
  // step that never leaves the target missing, flushed before it returns.
  bool ReplaceFile(const std::string& source, const std::string& target) override;
  // Nothing to do: every replace was written through already.
  void SyncFolders() override {}
  zlib_filefunc_def* ZipFileFunctions() override;

 private:
  BufferedZipReads zip_reads_{g_file_functions};
};

}  // namespace patcher::win32
