#pragma once

#include <cstdint>
#include <memory>

#include <minizip/ioapi.h>

#include "install/file_system.h"

namespace patcher {

// A file read through a minizip file-function table, so that whatever that
// table does (a test's injected faults, an in-memory file system) applies
// to the rebuild's own reads as well. Offsets travel as the table's 32-bit
// values, as they do for minizip itself.
class TableReadableFile : public ReadableFile {
 public:
  // Opens `path` for reading (existing file only); valid() tells whether it
  // opened.
  TableReadableFile(const zlib_filefunc_def& functions, const char* path);
  TableReadableFile(const TableReadableFile&) = delete;
  TableReadableFile& operator=(const TableReadableFile&) = delete;
  ~TableReadableFile() override;

  bool valid() const { return stream_ != nullptr; }
  bool Size(std::uint64_t* size) override;
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override;

 private:
  zlib_filefunc_def functions_;
  voidpf stream_;
};

// A file created through a minizip file-function table, with the mode
// minizip itself uses for a new archive.
class TableWritableFile : public WritableFile {
 public:
  TableWritableFile(const zlib_filefunc_def& functions, const char* path);
  TableWritableFile(const TableWritableFile&) = delete;
  TableWritableFile& operator=(const TableWritableFile&) = delete;
  ~TableWritableFile() override;

  bool valid() const { return stream_ != nullptr; }
  bool Write(const std::uint8_t* data, std::size_t size) override;
  bool Close() override;
  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override;

 private:
  zlib_filefunc_def functions_;
  voidpf stream_;
  std::uint64_t end_ = 0;  // bytes written so far
};

// The two above as owned files; null when the open fails.
std::unique_ptr<ReadableFile> OpenTableReadable(const zlib_filefunc_def& functions,
                                                const char* path);
std::unique_ptr<WritableFile> CreateTableWritable(const zlib_filefunc_def& functions,
                                                  const char* path);

}  // namespace patcher
