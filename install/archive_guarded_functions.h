#pragma once

#include <minizip/ioapi.h>

namespace patcher {

// A file-function table over another that remembers whether any call through
// it failed: a short read or write, a failed seek or tell, a close or error
// report. minizip overlooks some of these (a short read counts as the end of
// the file, a failed tell goes unchecked) and would then write wrong offsets
// or names and still report success; the rebuild consults this instead.
class GuardedFileFunctions {
 public:
  explicit GuardedFileFunctions(const zlib_filefunc_def& base);
  GuardedFileFunctions(const GuardedFileFunctions&) = delete;
  GuardedFileFunctions& operator=(const GuardedFileFunctions&) = delete;

  zlib_filefunc_def* table() { return &table_; }
  // Whether any call after an open failed.
  bool failed() const { return failed_; }

  // For the callbacks.
  const zlib_filefunc_def& base() const { return base_; }
  void MarkFailed() { failed_ = true; }
  void ClearFailure() { failed_ = false; }

 private:
  zlib_filefunc_def base_;
  zlib_filefunc_def table_;
  bool failed_ = false;
};

}  // namespace patcher
