#pragma once

#include <minizip/ioapi.h>

namespace patcher {

// A file-function table that puts a read buffer in front of another one for
// streams opened only for reading. minizip reads an archive's headers a few
// bytes at a time; where the file functions go straight to the system (the
// Win32 table has no buffer) each of those reads would be a system call.
// Streams opened for writing pass through unchanged.
class BufferedZipReads {
 public:
  explicit BufferedZipReads(const zlib_filefunc_def& base);
  BufferedZipReads(const BufferedZipReads&) = delete;
  BufferedZipReads& operator=(const BufferedZipReads&) = delete;

  // The buffered table; valid while this object lives.
  zlib_filefunc_def* table() { return &table_; }
  const zlib_filefunc_def& base() const { return base_; }

 private:
  zlib_filefunc_def base_;
  zlib_filefunc_def table_;
};

}  // namespace patcher
