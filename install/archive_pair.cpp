#include "install/archive_pair.h"

namespace patcher {

void ArchivePair::CloseBoth() {
  if (old_ != nullptr) unzClose(old_);
  old_ = nullptr;
  if (temp_ != nullptr) zipClose(temp_, nullptr);
  temp_ = nullptr;
}

int ArchivePair::Finish() {
  if (old_ != nullptr) unzClose(old_);
  old_ = nullptr;
  const zipFile temp = temp_;
  temp_ = nullptr;
  return temp == nullptr ? ZIP_OK : zipClose(temp, nullptr);
}

}  // namespace patcher
