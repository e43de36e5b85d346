#include "install/archive_old_entry.h"

#include <cstring>

namespace patcher {

std::size_t OldEntry::NameLength() const { return std::strlen(name.data()); }

bool ReadOldEntry(unzFile archive, OldEntry& entry) {
  if (unzGetCurrentFileInfo64(archive, &entry.info, entry.name.data(), entry.name.size(), nullptr,
                              0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  // minizip cuts a name at the buffer's size without a terminator; read a
  // longer one again into a buffer that holds it whole.
  const std::size_t length = entry.info.size_filename;
  if (length >= entry.name.size()) {
    entry.name.resize(length + 1);
    if (unzGetCurrentFileInfo64(archive, &entry.info, entry.name.data(), entry.name.size(), nullptr,
                                0, nullptr, 0) != UNZ_OK) {
      return false;
    }
  }
  entry.name[length] = '\0';
  return true;
}

}  // namespace patcher
