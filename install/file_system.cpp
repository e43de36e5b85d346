#include "install/file_system.h"

#include <algorithm>
#include <memory>
#include <new>

#include "install/archive_table_files.h"

namespace patcher {

namespace {

// Large enough that the system's per-call cost vanishes, small enough to be
// nothing beside the memory the install holds anyway.
constexpr std::uint64_t kCopyBlock = 4u << 20;

}  // namespace

CopyResult CopyInBlocks(ReadableFile& source, std::uint64_t offset, std::uint64_t size,
                        WritableFile& target) {
  if (size == 0) return CopyResult::kDone;
  const auto block = static_cast<std::size_t>(std::min(size, kCopyBlock));
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[block]);
  if (buffer == nullptr) return CopyResult::kReadFailed;
  while (size > 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, block));
    if (!source.ReadAt(offset, buffer.get(), piece)) return CopyResult::kReadFailed;
    if (!target.Write(buffer.get(), piece)) return CopyResult::kWriteFailed;
    offset += piece;
    size -= piece;
  }
  return CopyResult::kDone;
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
