#include "install/archive_probe.h"

#include <vector>

#include "install/archive_table_files.h"

namespace patcher {

namespace {

constexpr std::uint64_t kEndRecordSize = 22;
// minizip looks for the end record within the archive comment's greatest
// length before the end.
constexpr std::uint64_t kEndSearchSpan = 0xFFFF + kEndRecordSize;

unsigned U16(const std::vector<unsigned char>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8;
}

std::uint32_t U32(const std::vector<unsigned char>& bytes, std::size_t at) {
  return U16(bytes, at) | static_cast<std::uint32_t>(U16(bytes, at + 2)) << 16;
}

// The last end-record signature in `tail`, as minizip finds it; the size of
// `tail` when there is none.
std::size_t FindEndRecord(const std::vector<unsigned char>& tail) {
  for (std::size_t at = tail.size() < 4 ? 0 : tail.size() - 3; at-- > 0;) {
    if (tail[at] == 'P' && tail[at + 1] == 'K' && tail[at + 2] == 5 && tail[at + 3] == 6) {
      return at;
    }
  }
  return tail.size();
}

// Fills in what the end record at `at` of `tail`, which starts at `tail_start`
// in the file, says.
void ReadEndRecord(const std::vector<unsigned char>& tail, std::size_t at, std::uint64_t tail_start,
                   ArchiveProbe* probe) {
  const std::uint64_t position = tail_start + at;
  probe->directory_start = position;
  if (at == tail.size() || tail.size() - at < kEndRecordSize) return;
  probe->complete_empty_directory = U16(tail, at + 8) == 0 && U16(tail, at + 10) == 0;
  const std::uint32_t directory_size = U32(tail, at + 12);
  probe->only_end_record = position == 0 && probe->complete_empty_directory &&
                           directory_size == 0 && U32(tail, at + 16) == 0;
  if (directory_size <= position) probe->directory_start = position - directory_size;
}

}  // namespace

bool ProbeArchive(ReadableFile& file, ArchiveProbe* probe) {
  if (!file.Size(&probe->size)) return false;
  const std::uint64_t span = probe->size < kEndSearchSpan ? probe->size : kEndSearchSpan;
  std::vector<unsigned char> tail(static_cast<std::size_t>(span));
  if (!file.ReadAt(probe->size - span, tail.data(), tail.size())) return false;
  ReadEndRecord(tail, FindEndRecord(tail), probe->size - span, probe);
  return true;
}

bool ProbeArchiveFile(const zlib_filefunc_def& functions, const char* path, ArchiveProbe* probe) {
  TableReadableFile file(functions, path);
  return file.valid() && ProbeArchive(file, probe);
}

}  // namespace patcher
