/*
 * Lists a zip archive through minizip and hands out each entry's uncompressed bytes, whole or in
 * blocks. Listing and reading move the one cursor of the same minizip handle: the listing records
 * each entry's position, and the reads jump back to it. Both ways of reading accept an entry only
 * when its data ends exactly at the stated size and closing it reports no error.
 */
#include "tools/patchpack/authoring/zip_reader.h"

#include <algorithm>

#include "tools/patchpack/host/host_zip.h"

namespace patchpack {

std::unique_ptr<ZipReader> ZipReader::Open(const std::filesystem::path& path) {
  const unzFile file = OpenZipForReading(path);
  if (file == nullptr) return nullptr;
  return std::unique_ptr<ZipReader>(new ZipReader(file));
}

ZipReader::~ZipReader() {
  if (entry_open_) unzCloseCurrentFile(file_);
  unzClose(file_);
}

bool ZipReader::ListEntries(std::vector<ZipEntryInfo>* entries) {
  entries->clear();
  int result = unzGoToFirstFile(file_);
  while (result == UNZ_OK) {
    unz_file_info64 info;
    // This first call asks for the sizes alone, so that the name and extra field can be allocated
    // before the second call fills them.
    if (unzGetCurrentFileInfo64(file_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return false;
    }
    ZipEntryInfo entry;
    entry.name.resize(info.size_filename);
    entry.central_extra.resize(info.size_file_extra);
    // The name's capacity counts one byte more for the zero minizip adds, which lands on the
    // string's own terminator.
    if (unzGetCurrentFileInfo64(file_, &info, entry.name.data(), entry.name.size() + 1,
                                entry.central_extra.data(), entry.central_extra.size(), nullptr,
                                0) != UNZ_OK) {
      return false;
    }
    entry.method = static_cast<std::uint16_t>(info.compression_method);
    entry.flags = static_cast<std::uint16_t>(info.flag);
    entry.crc = static_cast<std::uint32_t>(info.crc);
    entry.compressed_size = info.compressed_size;
    entry.uncompressed_size = info.uncompressed_size;
    if (unzGetFilePos64(file_, &entry.position) != UNZ_OK) return false;
    entries->push_back(std::move(entry));
    result = unzGoToNextFile(file_);
  }
  // On any other result the walk broke off, and the entries gathered so far stay in the list.
  return result == UNZ_END_OF_LIST_OF_FILE;
}

bool ZipReader::ReadEntry(const ZipEntryInfo& entry, std::string* bytes) {
  bytes->clear();
  // A damaged directory may claim any size; nothing over 4 GiB fits a patch anyway.
  if (entry.uncompressed_size > 0xFFFFFFFFu) return false;
  if (unzGoToFilePos64(file_, &entry.position) != UNZ_OK) return false;
  if (unzOpenCurrentFile(file_) != UNZ_OK) return false;
  bytes->resize(entry.uncompressed_size);
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes->size()) {
    // minizip returns the count as an int, so one request must stay below 2^31 bytes.
    const std::size_t want = std::min<std::size_t>(bytes->size() - done, 1u << 30);
    const int got = unzReadCurrentFile(file_, bytes->data() + done, static_cast<unsigned>(want));
    if (got <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  // The stream must end exactly at the stated size.
  char extra;
  if (ok && unzReadCurrentFile(file_, &extra, 1) != 0) ok = false;
  // Checks the CRC-32 once the whole entry has been read.
  if (unzCloseCurrentFile(file_) != UNZ_OK) ok = false;
  return ok;
}

}  // namespace patchpack

namespace patchpack {

bool ZipReader::OpenEntry(const ZipEntryInfo& entry) {
  if (entry_open_) unzCloseCurrentFile(file_);
  entry_open_ = false;
  if (entry.uncompressed_size > 0xFFFFFFFFu) return false;
  if (unzGoToFilePos64(file_, &entry.position) != UNZ_OK) return false;
  if (unzOpenCurrentFile(file_) != UNZ_OK) return false;
  entry_open_ = true;
  entry_left_ = entry.uncompressed_size;
  return true;
}

int ZipReader::ReadOpenEntry(void* buffer, unsigned capacity) {
  if (!entry_open_) return -1;
  const unsigned want =
      static_cast<unsigned>(std::min<std::uint64_t>({capacity, entry_left_, 1u << 30}));
  // Once every stated byte is delivered, `want` is 0 and the call goes on to the end checks. A
  // failed or early-ended read arrives there too, but with `entry_left_` above 0, and so gives -1.
  if (want > 0) {
    const int got = unzReadCurrentFile(file_, buffer, want);
    if (got > 0) {
      entry_left_ -= static_cast<unsigned>(got);
      return got;
    }
  }
  entry_open_ = false;
  // The stream must end exactly at the stated size, with a matching CRC-32.
  char extra;
  const bool ended = entry_left_ == 0 && unzReadCurrentFile(file_, &extra, 1) == 0;
  const bool crc_ok = unzCloseCurrentFile(file_) == UNZ_OK;
  return ended && crc_ok ? 0 : -1;
}

}  // namespace patchpack
