/*
 * Writes and reads whole zip archives in memory through minizip, turning its error codes into
 * std::runtime_error. What WriteArchive stores, ReadArchive gives back as the same pairs of name
 * and bytes.
 */
#include "tests/support/test_archive.h"

#include <memory>
#include <stdexcept>

#include <minizip/unzip.h>
#include <minizip/zip.h>

namespace patcher::testing {

void WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries, bool deflate) {
  zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) throw std::runtime_error("cannot create " + path);
  bool ok = true;
  for (const auto& [name, bytes] : entries) {
    zip_fileinfo info{};
    // Once a step fails, `ok` stays false and short-circuits the steps of the entries that follow.
    ok = ok &&
         zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                             deflate ? Z_DEFLATED : 0, deflate ? 6 : 0) == ZIP_OK &&
         zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK &&
         zipCloseFileInZip(zip) == ZIP_OK;
  }
  // zipClose stands before `&& ok` so that it runs, and frees the handle, after a failure as well.
  ok = zipClose(zip, nullptr) == ZIP_OK && ok;
  if (!ok) throw std::runtime_error("cannot write " + path);
}

std::vector<ArchiveEntry> ReadArchive(const std::string& path) {
  // The deleter closes the archive on each way out, including the throws below.
  const std::unique_ptr<void, int (*)(unzFile)> unz(unzOpen(path.c_str()), unzClose);
  if (!unz) throw std::runtime_error("not an archive: " + path);
  std::vector<ArchiveEntry> entries;
  for (int r = unzGoToFirstFile(unz.get()); r == UNZ_OK; r = unzGoToNextFile(unz.get())) {
    unz_file_info info;
    char name[1024];
    if (unzGetCurrentFileInfo(unz.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      throw std::runtime_error("bad entry in " + path);
    }
    // Sized from the entry's directory record; a read that returns another count is rejected
    // below.
    std::string bytes(info.uncompressed_size, '\0');
    if (unzOpenCurrentFile(unz.get()) != UNZ_OK) throw std::runtime_error("cannot open entry");
    const int got =
        unzReadCurrentFile(unz.get(), bytes.data(), static_cast<unsigned>(bytes.size()));
    // Closing checks the CRC once everything was read.
    if (got != static_cast<int>(bytes.size()) || unzCloseCurrentFile(unz.get()) != UNZ_OK) {
      throw std::runtime_error("bad data in " + path + ": " + name);
    }
    entries.emplace_back(std::string(name, info.size_filename), std::move(bytes));
  }
  return entries;
}

}  // namespace patcher::testing
