/*
 * Supplies the defaults a file system can inherit: copying between files through a block the
 * target keeps, refusing overwrites, and opening files for reading through minizip's function
 * table.
 */
#include "install/file_system.h"

#include <algorithm>
#include <memory>
#include <new>

#include "install/archive_table_files.h"

namespace patcher {

CopyResult CopyInBlocks(ReadableFile& source, std::uint64_t offset, std::uint64_t size,
                        WritableFile& target) {
  if (size == 0) return CopyResult::kDone;
  const auto block_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, WritableFile::kCopyBlockSize));
  std::uint8_t* const block = target.CopyBlock(block_size);
  // Having no memory for the block counts as a read failure; nothing has been written by then.
  if (block == nullptr) return CopyResult::kReadFailed;
  while (size > 0) {
    // Only the last piece can be short: 1,300,000 bytes go as 524,288, 524,288 and 251,424.
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, block_size));
    if (!source.ReadAt(offset, block, piece)) return CopyResult::kReadFailed;
    if (!target.Write(block, piece)) return CopyResult::kWriteFailed;
    offset += piece;
    size -= piece;
  }
  return CopyResult::kDone;
}

std::uint8_t* WritableFile::CopyBlock(std::size_t wanted) {
  if (wanted > copy_block_size_) {
    // The old block is freed before the larger one is requested, and the size drops to 0 with it,
    // so that a failed allocation leaves a state the next call can retry from.
    copy_block_.reset();
    copy_block_size_ = 0;
    copy_block_.reset(new (std::nothrow) std::uint8_t[wanted]);
    if (copy_block_ == nullptr) return nullptr;
    copy_block_size_ = wanted;
  }
  return copy_block_.get();
}

bool WritableFile::WriteAt(std::uint64_t, const std::uint8_t*, std::size_t) { return false; }

CopyResult WritableFile::CopyFrom(ReadableFile& source, std::uint64_t offset, std::uint64_t size) {
  return CopyInBlocks(source, offset, size, *this);
}

std::unique_ptr<ReadableFile> FileSystem::OpenForReading(const std::string& path) {
  zlib_filefunc_def* functions = ZipFileFunctions();
  if (functions == nullptr) return nullptr;
  return OpenTableReadable(*functions, path.c_str());
}

}  // namespace patcher
