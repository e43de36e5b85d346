#pragma once

// Reads host zip archives for `diff`: the central directory in its order, and
// each entry's uncompressed bytes on request.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <minizip/unzip.h>

namespace patchpack {

struct ZipEntryInfo {
  std::string name;  // the stored bytes, exactly
  std::uint16_t method = 0;
  std::uint16_t flags = 0;    // general-purpose bit flag
  std::string central_extra;  // the central directory's extra field, exactly
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  unz64_file_pos position{};  // where the reader finds the entry again
};

class ZipReader {
 public:
  // Null when minizip cannot open the file as a zip archive.
  static std::unique_ptr<ZipReader> Open(const std::filesystem::path& path);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Every entry in central-directory order; false when the directory cannot
  // be walked to its end.
  bool ListEntries(std::vector<ZipEntryInfo>* entries);
  // The entry's uncompressed bytes; false when they cannot be read or their
  // CRC-32 does not match.
  bool ReadEntry(const ZipEntryInfo& entry, std::string* bytes);

  // The same in blocks, for entries too large to hold: OpenEntry, then
  // ReadOpenEntry until it gives 0 (the end, CRC-32 checked) or -1 (a
  // failure, the entry closed). One entry is open at a time; `capacity` is
  // never 0.
  bool OpenEntry(const ZipEntryInfo& entry);
  int ReadOpenEntry(void* buffer, unsigned capacity);

 private:
  explicit ZipReader(unzFile file) : file_(file) {}
  unzFile file_;
  bool entry_open_ = false;
  std::uint64_t entry_left_ = 0;
};

}  // namespace patchpack
