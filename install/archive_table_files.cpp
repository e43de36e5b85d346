/*
 * Reads and writes files through a minizip file-function table. The two factories hand out an
 * object only when its stream opened; the object then owns the stream until its destructor, or
 * Close on a written file, closes it. ReadAt seeks before reading, while Write appends wherever
 * the stream stands, so WriteAt has to bring it back to the end.
 */
#include "install/archive_table_files.h"

#include <algorithm>

namespace patcher {

namespace {

// The table's calls take counts as uLong, 32 bits on Windows.
constexpr std::size_t kLargestCall = 1u << 30;

// Offsets a 32-bit seek can reach.
constexpr std::uint64_t kLargestOffset = 0xFFFFFFFFu;

}  // namespace

TableReadableFile::TableReadableFile(const zlib_filefunc_def& functions, const char* path)
    : functions_(functions),
      stream_(functions.zopen_file(functions.opaque, path,
                                   ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING)) {}

TableReadableFile::~TableReadableFile() {
  // Closing a file only read cannot spoil anything; its result does not count.
  if (stream_ != nullptr) functions_.zclose_file(functions_.opaque, stream_);
}

// Neither this nor ReadAt checks stream_ for null, so valid() must hold first, as
// OpenTableReadable ensures.
bool TableReadableFile::Size(std::uint64_t* size) {
  if (functions_.zseek_file(functions_.opaque, stream_, 0, ZLIB_FILEFUNC_SEEK_END) != 0) {
    return false;
  }
  const long end = functions_.ztell_file(functions_.opaque, stream_);
  if (end == -1) return false;
  // A 32-bit tell reports offsets up to 4 GiB - 2 as an unsigned long, as
  // minizip itself reads them.
  *size = static_cast<unsigned long>(end);
  return true;
}

bool TableReadableFile::ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) {
  // Where uLong has 32 bits, an offset of 0x100000000 would be cast to 0 and read the file's
  // start.
  if (offset > kLargestOffset) return false;
  if (functions_.zseek_file(functions_.opaque, stream_, static_cast<uLong>(offset),
                            ZLIB_FILEFUNC_SEEK_SET) != 0) {
    return false;
  }
  while (size > 0) {
    const auto piece = static_cast<uLong>(std::min(size, kLargestCall));
    // A short read fails the whole call, though part of data may already be filled.
    if (functions_.zread_file(functions_.opaque, stream_, data, piece) != piece) return false;
    data += piece;
    size -= piece;
  }
  return true;
}

TableWritableFile::TableWritableFile(const zlib_filefunc_def& functions, const char* path)
    : functions_(functions),
      stream_(functions.zopen_file(
          functions.opaque, path,
          ZLIB_FILEFUNC_MODE_WRITE | ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_CREATE)) {}

TableWritableFile::~TableWritableFile() {
  if (stream_ != nullptr) functions_.zclose_file(functions_.opaque, stream_);
}

bool TableWritableFile::Write(const std::uint8_t* data, std::size_t size) {
  if (stream_ == nullptr) return false;
  while (size > 0) {
    const auto piece = static_cast<uLong>(std::min(size, kLargestCall));
    if (functions_.zwrite_file(functions_.opaque, stream_, data, piece) != piece) return false;
    data += piece;
    size -= piece;
    end_ += piece;
  }
  return true;
}

bool TableWritableFile::Close() {
  // Cleared before the close, so that the destructor does not close the stream again and a later
  // Write or second Close returns false.
  const voidpf stream = stream_;
  stream_ = nullptr;
  return stream != nullptr && functions_.zclose_file(functions_.opaque, stream) == 0;
}

bool TableWritableFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  // Only bytes already written may be overwritten: with end_ at 100, offset 90 takes at most 10
  // bytes. Testing offset first keeps end_ - offset from wrapping. end_ must itself be within
  // reach, since the last seek returns there.
  if (stream_ == nullptr || offset > end_ || size > end_ - offset || end_ > kLargestOffset) {
    return false;
  }
  // ZipWriter asks with a null pointer and size 0 whether it can patch sizes later; the checks
  // above answer without moving the stream.
  if (size == 0) return true;
  const std::uint64_t end = end_;
  if (functions_.zseek_file(functions_.opaque, stream_, static_cast<uLong>(offset),
                            ZLIB_FILEFUNC_SEEK_SET) != 0 ||
      functions_.zwrite_file(functions_.opaque, stream_, data, static_cast<uLong>(size)) != size ||
      functions_.zseek_file(functions_.opaque, stream_, static_cast<uLong>(end),
                            ZLIB_FILEFUNC_SEEK_SET) != 0) {
    return false;
  }
  return true;
}

std::unique_ptr<ReadableFile> OpenTableReadable(const zlib_filefunc_def& functions,
                                                const char* path) {
  auto file = std::make_unique<TableReadableFile>(functions, path);
  if (!file->valid()) return nullptr;
  return file;
}

std::unique_ptr<WritableFile> CreateTableWritable(const zlib_filefunc_def& functions,
                                                  const char* path) {
  auto file = std::make_unique<TableWritableFile>(functions, path);
  if (!file->valid()) return nullptr;
  return file;
}

}  // namespace patcher
