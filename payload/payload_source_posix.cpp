// On systems without executable resources the payload is appended to the
// executable, followed by a 16-byte trailer:
//
//   offset from the end   size  content
//   -16                   8     the payload's length in bytes, little-endian
//   -8                    8     the ASCII bytes "GFPATCH1"
//
// The payload lies directly before the trailer. The executable is mapped
// read-only and the payload is read where it lies, never copied.
#include "payload/payload_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "payload/failure.h"

namespace patcher {

namespace {

constexpr char kTrailerMagic[8] = {'G', 'F', 'P', 'A', 'T', 'C', 'H', '1'};
constexpr std::size_t kTrailerSize = 16;

// The mapping of the executable, kept for the life of the process like a
// Windows resource.
PayloadBytes MapPayloadOf(const char* executable) {
  const int fd = ::open(executable, O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw UnknownFailure{};
  struct stat info;
  if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(kTrailerSize)) {
    ::close(fd);
    throw UnknownFailure{};
  }
  const auto file_size = static_cast<std::size_t>(info.st_size);
  void* mapping = ::mmap(nullptr, file_size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapping == MAP_FAILED) throw UnknownFailure{};

  const auto* bytes = static_cast<const std::uint8_t*>(mapping);
  const std::uint8_t* trailer = bytes + file_size - kTrailerSize;
  std::uint64_t length = 0;
  for (int i = 7; i >= 0; --i) length = length << 8 | trailer[i];
  if (std::memcmp(trailer + 8, kTrailerMagic, sizeof kTrailerMagic) != 0 ||
      length > file_size - kTrailerSize) {
    ::munmap(mapping, file_size);
    throw UnknownFailure{};
  }
  return PayloadBytes{trailer - length, static_cast<std::size_t>(length)};
}

}  // namespace

PayloadBytes LoadPayloadResource() {
  static const PayloadBytes payload = MapPayloadOf("/proc/self/exe");
  return payload;
}

}  // namespace patcher
