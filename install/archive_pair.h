#pragma once

#include <minizip/unzip.h>
#include <minizip/zip.h>

namespace patcher {

// The two archives of one rebuild: the old one read, the temporary one
// written. Whatever is still open when this goes away is closed, the old
// archive first, then the temporary one without a comment and without looking
// at the result, so that every way out of a rebuild, a thrown failure
// included, leaves no archive open.
class ArchivePair {
 public:
  explicit ArchivePair(unzFile old_archive) : old_(old_archive) {}
  ArchivePair(const ArchivePair&) = delete;
  ArchivePair& operator=(const ArchivePair&) = delete;
  ~ArchivePair() { CloseBoth(); }

  unzFile old_archive() const { return old_; }
  zipFile temp_archive() const { return temp_; }
  void set_temp_archive(zipFile temp) { temp_ = temp; }

  // Closes whatever is open, results ignored.
  void CloseBoth();
  // Closes both, then raises `failure`: a temporary archive still held open
  // could not be removed by the rollback.
  template <typename Failure>
  [[noreturn]] void Raise(Failure failure) {
    CloseBoth();
    throw failure;
  }
  // Closes the old archive, then finishes the temporary one; the result of
  // zipClose, which closes the file whatever it reports.
  int Finish();

 private:
  unzFile old_ = nullptr;
  zipFile temp_ = nullptr;
};

}  // namespace patcher
