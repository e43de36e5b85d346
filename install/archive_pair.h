#pragma once

#include <minizip/ioapi.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "install/archive_guarded_functions.h"
#include "install/archive_zip_writer.h"

namespace patcher {

// The two archives of one rebuild: the old one read, the temporary one
// written, each through its own guarded copy of the file-function table so
// that a failed call on either stream is known even where minizip overlooks
// it. Whatever is still open when this goes away is closed, the old archive
// first, then the temporary one without a comment and without looking at the
// result, so that every way out of a rebuild, a thrown failure included,
// leaves no archive open.
class ArchivePair {
 public:
  explicit ArchivePair(const zlib_filefunc_def& functions)
      : old_io_(functions), temp_io_(functions) {}
  ArchivePair(const ArchivePair&) = delete;
  ArchivePair& operator=(const ArchivePair&) = delete;
  ~ArchivePair() { CloseBoth(); }

  // unzOpen2; false when minizip gives no handle.
  bool OpenOld(const char* path);
  // zipOpen2 creating a new, empty archive; false when minizip gives no handle.
  bool CreateTemp(const char* path);
  // Takes the temporary archive as written by `writer` instead of minizip:
  // closed as the temporary one, abandoned (see ZipWriter::Abandon) unless
  // finished. `writer` must outlive this pair.
  void AdoptTempWriter(ZipWriter* writer) { writer_ = writer; }

  unzFile old_archive() const { return old_; }
  zipFile temp_archive() const { return temp_; }
  // Whether a call on the old archive's stream failed: it was not read as it is.
  bool old_failed() const { return old_io_.failed(); }
  // Whether a call on the temporary archive's stream failed: it is not as written.
  bool temp_failed() const { return temp_io_.failed(); }

  // Forgets failed calls on the old archive's stream so far, for those known
  // to be harmless.
  void ClearOldFailure() { old_io_.ClearFailure(); }

  // Closes whatever is open, results ignored.
  void CloseBoth();
  // Closes both, then raises `failure`: a temporary archive still held open
  // could not be removed by the rollback.
  template <typename Failure>
  [[noreturn]] void Raise(Failure failure) {
    CloseBoth();
    throw failure;
  }
  // Closes the old archive, then finishes the temporary one; false when
  // zipClose (or the adopted writer) reports a failure (it closes the file
  // all the same) or a call on the temporary stream failed at any time.
  bool Finish();

 private:
  GuardedFileFunctions old_io_;
  GuardedFileFunctions temp_io_;
  unzFile old_ = nullptr;
  zipFile temp_ = nullptr;
  ZipWriter* writer_ = nullptr;
};

}  // namespace patcher
