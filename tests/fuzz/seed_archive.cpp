/*
 * Builds a three-entry zip with minizip inside a memory file system on first use, and hands out
 * that one string by reference from then on.
 */
#include "tests/fuzz/seed_archive.h"

#include <minizip/zip.h>

#include <cstring>

#include "tests/fuzz/memory_file_system.h"

namespace patcher {

namespace {

void AddEntry(zipFile zip, const char* name, const char* text, int method) {
  zip_fileinfo info = {};
  info.dosDate = 0x5A215C21;
  // Deflated entries use level 9, stored ones (method 0) level 0.
  zipOpenNewFileInZip(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, method, method ? 9 : 0);
  zipWriteInFileInZip(zip, text, static_cast<unsigned>(std::strlen(text)));
  zipCloseFileInZip(zip);
}

std::string MakeSeedArchive() {
  MemoryFileSystem fs;
  zipFile zip = zipOpen2("seed.zip", APPEND_STATUS_CREATE, nullptr, fs.ZipFileFunctions());
  AddEntry(zip, "a.txt", "alpha alpha alpha alpha", Z_DEFLATED);
  AddEntry(zip, "B.TXT", "bravo", 0);
  AddEntry(zip, "dir/c.bin", "charlie charlie", Z_DEFLATED);
  // Closing writes the central directory, so the bytes are complete only after this.
  zipClose(zip, nullptr);
  return fs.files()["seed.zip"];
}

}  // namespace

const std::string& SeedArchive() {
  static const std::string archive = MakeSeedArchive();
  return archive;
}

}  // namespace patcher
