#include "install/archive_old_entry.h"

#include <cstring>

#include "install/entry_name_kind.h"

namespace patcher {

std::size_t OldEntry::NameLength() const { return std::strlen(name.data()); }

std::string_view OldEntry::CentralExtra() const {
  return {extra.data(), static_cast<std::size_t>(info.size_file_extra)};
}

std::uint16_t OldEntry::KeptNameFlag() const {
  return name_kept ? static_cast<std::uint16_t>(info.flag & kUtf8NameFlag) : 0;
}

std::string_view OldEntry::KeptNameExtra() const {
  return name_kept ? FindUnicodePathField(CentralExtra()) : std::string_view();
}

namespace {

int ReadInfo(unzFile archive, OldEntry& entry) {
  return unzGetCurrentFileInfo64(archive, &entry.info, entry.name.data(), entry.name.size(),
                                 entry.extra.data(), entry.extra.size(), nullptr, 0);
}

}  // namespace

bool ReadOldEntry(unzFile archive, OldEntry& entry) {
  entry.name_kept = false;
  if (ReadInfo(archive, entry) != UNZ_OK) return false;
  // minizip cuts a name at the buffer's size without a terminator, and an
  // extra field at its buffer's size; read longer ones again into buffers
  // that hold them whole.
  const std::size_t length = entry.info.size_filename;
  const std::size_t extra_size = entry.info.size_file_extra;
  if (length >= entry.name.size() || extra_size > entry.extra.size()) {
    if (length >= entry.name.size()) entry.name.resize(length + 1);
    if (extra_size > entry.extra.size()) entry.extra.resize(extra_size);
    if (ReadInfo(archive, entry) != UNZ_OK) return false;
  }
  entry.name[length] = '\0';
  return true;
}

}  // namespace patcher
