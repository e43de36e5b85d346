/*
 * Opens and closes the two archives of a rebuild. Each member is nulled as it is closed, so the
 * destructor's CloseBoth finds nothing left to close after Finish or Raise.
 */
#include "install/archive_pair.h"

namespace patcher {

bool ArchivePair::OpenOld(const char* path) {
  old_ = unzOpen2(path, old_io_.table());
  return old_ != nullptr;
}

bool ArchivePair::CreateTemp(const char* path) {
  temp_ = zipOpen2(path, APPEND_STATUS_CREATE, nullptr, temp_io_.table());
  return temp_ != nullptr;
}

void ArchivePair::CloseBoth() {
  if (old_ != nullptr) unzClose(old_);
  old_ = nullptr;
  if (temp_ != nullptr) zipClose(temp_, nullptr);
  temp_ = nullptr;
  if (writer_ != nullptr) writer_->Abandon();
  writer_ = nullptr;
}

bool ArchivePair::Finish() {
  if (old_ != nullptr) unzClose(old_);
  old_ = nullptr;
  if (writer_ != nullptr) {
    ZipWriter* writer = writer_;
    writer_ = nullptr;
    return writer->Finish();
  }
  const zipFile temp = temp_;
  temp_ = nullptr;
  const int result = temp == nullptr ? ZIP_OK : zipClose(temp, nullptr);
  // zipClose still writes the central directory, so failed() is read only after it.
  return result == ZIP_OK && !temp_io_.failed();
}

}  // namespace patcher
